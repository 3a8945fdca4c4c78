/*
 * Lets the user edit an ADO connection string on tab pages that share one property list,
 * properties_. The constructor parses the initial string into that list, and the connection page
 * and the table are filled from it when they are shown. Edits return to the list only through
 * TakeCurrentPage, which runs on a page change, on a provider change and before the output string
 * is built. shownPage_ tells it which widgets to read. PromptConnectionString runs the dialog
 * modally and hands back the initial string on cancel or failure.
 */
#include "DataLinkDialog.h"

#include "ui_DataLinkDialog.h"

#include "ADODB.h"
#include "AnsiString.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>

namespace {

// The one hook shared by all dialogs, built on first use. It is returned by reference so that
// SetDataLinkDialogHook can replace it; while it is empty, showEvent schedules nothing.
DataLinkDialogHook& Hook()
{
    static DataLinkDialogHook hook;
    return hook;
}

const char kPassword[] = "Password";
const char kPersistSecurityInfo[] = "Persist Security Info";
const char kIntegratedSecurity[] = "Integrated Security";
const char kUserId[] = "User ID";
const char kInitialCatalog[] = "Initial Catalog";
const char kDataSource[] = "Data Source";
const char kExtendedProperties[] = "Extended Properties";

// These are tab indexes, passed to setCurrentIndex and compared with the index from
// currentChanged, so they must follow the order of the tabs in the form.
enum Page { ProviderPage = 0, ConnectionPage = 1, AllPage = 2 };

// The keywords the connection page knows, in the order the output string gives them.
QStringList KnownKeywords(ProviderKind kind)
{
    QStringList keywords = {kIntegratedSecurity, kPassword, kPersistSecurityInfo,
                            kUserId,             kInitialCatalog, kDataSource};
    // For SQL Server this keyword counts as an unknown one: if it has a value, it still appears
    // among the extra rows and at the end of the output string.
    if (kind == ProviderKind::Odbc)
        keywords << kExtendedProperties;
    return keywords;
}

bool IsTrue(const QString& value)
{
    const QString v = value.trimmed();
    return v.compare("True", Qt::CaseInsensitive) == 0 || v.compare("Yes", Qt::CaseInsensitive) == 0;
}

bool IsTrustedLogin(const QString& value)
{
    return IsTrue(value) || value.trimmed().compare("SSPI", Qt::CaseInsensitive) == 0;
}

// An empty value means the keyword is absent, so clearing an edit box or a table cell removes the
// pair instead of storing an empty one.
void SetOrRemove(ConnectionProperties& properties, const QString& keyword, const QString& value)
{
    if (value.isEmpty())
        RemoveProperty(properties, keyword);
    else
        SetProperty(properties, keyword, value);
}

bool IsPasswordKeyword(const QString& keyword)
{
    return keyword.compare(kPassword, Qt::CaseInsensitive) == 0;
}

// The password's value on the "all" page shows as dots, like its edit box; editing it gives
// the password itself to a masked editor.
class MaskedItem : public QTableWidgetItem {
public:
    using QTableWidgetItem::QTableWidgetItem;

    QVariant data(int role) const override
    {
        // One dot for each character, so "abc" shows as three dots. The real text stays under
        // EditRole, which is the role PropertiesFromTable has to read; the display role would
        // store the dots as the password.
        if (role == Qt::DisplayRole)
            return QString(QTableWidgetItem::data(Qt::EditRole).toString().size(), QChar(0x25CF));
        return QTableWidgetItem::data(role);
    }
};

class PasswordDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override
    {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        // The keyword in column 0 of the same row decides, so the masking follows the password
        // wherever its row is.
        if (auto* line = qobject_cast<QLineEdit*>(editor);
            line && IsPasswordKeyword(index.siblingAtColumn(0).data().toString()))
            line->setEchoMode(QLineEdit::Password);
        return editor;
    }
};

} // namespace

TDataLinkDialog::TDataLinkDialog(const QString& initial, QWidget* parent,
                                 const QString& connectionProvider)
    : QDialog(parent), m_ui(new Ui::TDataLinkDialog)
{
    m_ui->setupUi(this);
    m_ui->buttonBox->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    m_ui->buttonBox->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    // The table is the delegate's parent and so deletes it; a view does not take ownership of a
    // delegate set on it.
    m_ui->allTable->setItemDelegateForColumn(1, new PasswordDelegate(m_ui->allTable));

    // A string the dialog cannot read, or one naming a provider not installed here, opens it
    // without settings; a string naming no provider opens on the connection's, as it connects.
    ProviderKind kind = ProviderKind::SqlServer;
    const auto parsed = ParseConnectionString(initial);
    if (parsed && !parsed->isEmpty()) {
        const ProviderKind named = ProviderKindOf(
            HasProperty(*parsed, "Provider") ? PropertyValue(*parsed, "Provider") : connectionProvider);
        if (named != ProviderKind::Unknown) {
            kind = named;
            // Provider is left out because the selected list row stands for it and
            // ConnectionString writes it anew. Synonyms merge here: for SQL Server, "Server=a;Data
            // Source=b" becomes the single pair Data Source=b.
            for (const auto& property : *parsed)
                if (property.keyword.compare("Provider", Qt::CaseInsensitive) != 0)
                    SetProperty(properties_, CanonicalKeyword(kind, property.keyword), property.value);
        }
    }
    // The row must be set before FieldsFromProperties, which asks Kind for the provider. All of
    // this comes before the signals are connected, so no handler reads half-filled widgets back
    // into properties_.
    m_ui->providerList->setCurrentRow(kind == ProviderKind::Odbc ? 1 : 0);
    ShowFieldsFor(kind);
    FieldsFromProperties();
    // A string that names only a provider leaves the list empty too, and so opens on the provider
    // page with that provider selected.
    shownPage_ = properties_.isEmpty() ? ProviderPage : ConnectionPage;
    m_ui->tabs->setCurrentIndex(shownPage_);

    connect(m_ui->providerList, &QListWidget::currentRowChanged, this, &TDataLinkDialog::ProviderChanged);
    connect(m_ui->nextButton, &QPushButton::clicked, this,
            [this] { m_ui->tabs->setCurrentIndex(ConnectionPage); });
    connect(m_ui->tabs, &QTabWidget::currentChanged, this, &TDataLinkDialog::PageChanged);
    connect(m_ui->testConnectionButton, &QPushButton::clicked, this, &TDataLinkDialog::TestConnection);
    // Only the edit boxes are disabled; their text stays, so switching back to a named login
    // brings it back. ConnectionString decides whether the login is written.
    connect(m_ui->integratedSecurityRadio, &QRadioButton::toggled, this, [this](bool integrated) {
        m_ui->userEdit->setEnabled(!integrated);
        m_ui->passwordEdit->setEnabled(!integrated);
    });
    connect(m_ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

TDataLinkDialog::~TDataLinkDialog() = default;

// Writes Provider first, then the known keywords in their fixed order, then the rest in list
// order. With SQL Server, server db1, user sa, no password and saving not allowed, the result is
// "Provider=SQLOLEDB.1;Persist Security Info=False;User ID=sa;Data Source=db1". Calling it also
// updates properties_ from the visible page.
QString TDataLinkDialog::ConnectionString()
{
    TakeCurrentPage();
    const ProviderKind kind = Kind();
    ConnectionProperties out = {
        {"Provider", kind == ProviderKind::SqlServer ? "SQLOLEDB.1" : "MSDASQL.1"}};
    // Integrated security takes no login of its own, except a domain user with a password, which
    // the connection uses for an NTLM login.
    const bool domainLogin = PropertyValue(properties_, kUserId).contains(u'\\') &&
                             !PropertyValue(properties_, kPassword).isEmpty();
    // With SSPI set, user DOM\ann and a password, both are written beside Integrated Security;
    // without the password, the user is dropped.
    const bool integrated = kind == ProviderKind::SqlServer && !domainLogin &&
                            IsTrustedLogin(PropertyValue(properties_, kIntegratedSecurity));
    const QStringList known = KnownKeywords(kind);
    for (const QString& keyword : known) {
        if (integrated && (keyword == kPassword || keyword == kUserId))
            continue;
        const QString value = PropertyValue(properties_, keyword);
        // Empty settings are omitted, except that Persist Security Info is written whenever it is
        // present, even without a value.
        if (!value.isEmpty() || (keyword == kPersistSecurityInfo && HasProperty(properties_, keyword)))
            out.append({keyword, value});
    }
    for (const auto& property : properties_)
        if (!known.contains(property.keyword, Qt::CaseInsensitive) && !property.value.isEmpty())
            out.append(property);
    return FormatConnectionString(out);
}

void TDataLinkDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The zero timer runs the hook from the event loop, after this event has been handled. The
    // hook is copied, so replacing it meanwhile does not affect this call, and with this as
    // context the call is dropped if the dialog is destroyed first.
    if (const DataLinkDialogHook hook = Hook())
        QTimer::singleShot(0, this, [this, hook] { hook(*this); });
}

void TDataLinkDialog::ProviderChanged()
{
    TakeCurrentPage();
    const ProviderKind kind = Kind();
    // Which synonyms are known depends on the provider, so the list is rebuilt under the new one.
    // A "Server" kept as it stands for ODBC becomes "Data Source" for SQL Server; if both are
    // present, the later value wins in the earlier place.
    ConnectionProperties renamed;
    for (const auto& property : properties_)
        SetProperty(renamed, CanonicalKeyword(kind, property.keyword), property.value);
    properties_ = renamed;
    ShowFieldsFor(kind);
    FieldsFromProperties();
}

void TDataLinkDialog::PageChanged(int index)
{
    // shownPage_ still names the page being left. Setting it first would read the new page's
    // outdated widgets over the current properties.
    TakeCurrentPage();
    shownPage_ = index;
    if (index == ConnectionPage)
        FieldsFromProperties();
    else if (index == AllPage)
        TableFromProperties();
}

void TDataLinkDialog::TestConnection()
{
    // This takes the edits of the visible page first, so the test uses what is on screen, accepted
    // or not.
    const QString text = ConnectionString();
    QString result;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        TADOConnection connection;
        connection.SetConnectionString(text);
        // Returning from this call counts as success; a failure has to arrive as an exception,
        // whose message becomes the result text.
        connection.SetConnected(true);
        result = QStringLiteral("测试连接成功。");
    } catch (const Exception& e) {
        result = QStringLiteral("测试连接失败：") + FromAnsi(e.Message());
    } catch (const std::exception& e) {
        result = QStringLiteral("测试连接失败：") + QString::fromLocal8Bit(e.what());
    }
    QApplication::restoreOverrideCursor();
    m_ui->testResultLabel->setText(result);
}

// Row 1 is ODBC; any other row, including -1 for no selection, counts as SQL Server.
ProviderKind TDataLinkDialog::Kind() const
{
    return m_ui->providerList->currentRow() == 1 ? ProviderKind::Odbc : ProviderKind::SqlServer;
}

// Changes captions and visibility only. The values are left to FieldsFromProperties, which the
// callers run afterwards.
void TDataLinkDialog::ShowFieldsFor(ProviderKind kind)
{
    const bool sqlServer = kind == ProviderKind::SqlServer;
    m_ui->serverLabel->setText(sqlServer ? QStringLiteral("1. 选择或输入服务器名称(&E)：")
                                         : QStringLiteral("1. 使用数据源名称(&A)："));
    m_ui->odbcStringLabel->setVisible(!sqlServer);
    m_ui->odbcStringEdit->setVisible(!sqlServer);
    m_ui->integratedSecurityRadio->setVisible(sqlServer);
    m_ui->namedLoginRadio->setVisible(sqlServer);
    m_ui->databaseLabel->setText(sqlServer ? QStringLiteral("3. 输入要使用的数据库(&D)：")
                                           : QStringLiteral("3. 输入要使用的初始目录(&I)："));
}

void TDataLinkDialog::FieldsFromProperties()
{
    m_ui->serverEdit->setText(PropertyValue(properties_, kDataSource));
    m_ui->odbcStringEdit->setText(PropertyValue(properties_, kExtendedProperties));
    m_ui->userEdit->setText(PropertyValue(properties_, kUserId));
    m_ui->passwordEdit->setText(PropertyValue(properties_, kPassword));
    m_ui->allowSavingPasswordCheck->setChecked(IsTrue(PropertyValue(properties_, kPersistSecurityInfo)));
    m_ui->databaseEdit->setText(PropertyValue(properties_, kInitialCatalog));
    const bool integrated =
        Kind() == ProviderKind::SqlServer && IsTrustedLogin(PropertyValue(properties_, kIntegratedSecurity));
    m_ui->integratedSecurityRadio->setChecked(integrated);
    m_ui->namedLoginRadio->setChecked(!integrated);
    // Set directly because toggled fires only when the radio button changes, and during
    // construction it is not connected yet.
    m_ui->userEdit->setEnabled(!integrated);
    m_ui->passwordEdit->setEnabled(!integrated);
}

void TDataLinkDialog::PropertiesFromFields()
{
    const ProviderKind kind = Kind();
    SetOrRemove(properties_, kDataSource, m_ui->serverEdit->text());
    // The ODBC string box is hidden for SQL Server, so a stored value is left alone then and is
    // back when the user returns to ODBC.
    if (kind == ProviderKind::Odbc)
        SetOrRemove(properties_, kExtendedProperties, m_ui->odbcStringEdit->text());
    SetOrRemove(properties_, kUserId, m_ui->userEdit->text());
    SetOrRemove(properties_, kPassword, m_ui->passwordEdit->text());
    // Written on every pass, so merely leaving the connection page adds "False" when the keyword
    // was absent.
    SetProperty(properties_, kPersistSecurityInfo,
                m_ui->allowSavingPasswordCheck->isChecked() ? "True" : "False");
    SetOrRemove(properties_, kInitialCatalog, m_ui->databaseEdit->text());
    if (kind == ProviderKind::SqlServer) {
        // Any accepted spelling is normalized: "yes" checks the radio button on loading and comes
        // back as "SSPI". For ODBC the setting is not touched, as its buttons are hidden.
        if (m_ui->integratedSecurityRadio->isChecked())
            SetProperty(properties_, kIntegratedSecurity, "SSPI");
        else
            RemoveProperty(properties_, kIntegratedSecurity);
    }
}

void TDataLinkDialog::TableFromProperties()
{
    const QStringList known = KnownKeywords(Kind());
    ConnectionProperties rows;
    // Known keywords get a row even when they have no value, so that the user can fill them in.
    for (const QString& keyword : known)
        rows.append({keyword, PropertyValue(properties_, keyword)});
    for (const auto& property : properties_)
        if (!known.contains(property.keyword, Qt::CaseInsensitive))
            rows.append(property);

    QTableWidget* table = m_ui->allTable;
    table->setRowCount(static_cast<int>(rows.size()));
    for (int row = 0; row < rows.size(); ++row) {
        auto* keyword = new QTableWidgetItem(rows[row].keyword);
        // The keyword is the key under which PropertiesFromTable stores the row, so it must not be
        // edited.
        keyword->setFlags(keyword->flags() & ~Qt::ItemIsEditable);
        // The table takes ownership of the items and deletes those they replace, so refilling
        // needs no cleanup.
        table->setItem(row, 0, keyword);
        table->setItem(row, 1, IsPasswordKeyword(rows[row].keyword) ? new MaskedItem(rows[row].value)
                                                                     : new QTableWidgetItem(rows[row].value));
    }
    table->resizeColumnToContents(0);
}

void TDataLinkDialog::PropertiesFromTable()
{
    const QTableWidget* table = m_ui->allTable;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* keyword = table->item(row, 0);
        const QTableWidgetItem* value = table->item(row, 1);
        // A cleared cell removes its pair. At the next filling a known keyword returns as an empty
        // row, while any other keyword's row is gone.
        if (keyword)
            SetOrRemove(properties_, keyword->text(), value ? value->data(Qt::EditRole).toString() : QString());
    }
}

// The provider page has nothing to take over, since Kind reads the selected row directly.
void TDataLinkDialog::TakeCurrentPage()
{
    if (shownPage_ == ConnectionPage)
        PropertiesFromFields();
    else if (shownPage_ == AllPage)
        PropertiesFromTable();
}

QString PromptConnectionString(QWidget* parent, const QString& initial, const QString& connectionProvider)
{
    try {
        TDataLinkDialog dialog(initial, parent, connectionProvider);
        // The string is built while the dialog still exists, because the last edits are only in
        // its widgets until then.
        if (dialog.exec() == QDialog::Accepted)
            return dialog.ConnectionString();
    } catch (...) {
        // A dialog that fails leaves the string as it was, like Cancel.
    }
    return initial;
}

// Passing an empty hook turns the call in showEvent off again.
void SetDataLinkDialogHook(DataLinkDialogHook hook) { Hook() = std::move(hook); }
