#include "Unit1.h"
#include "ui_Unit1.h"

#include "AnsiString.h"
#include "DataLinkDialog.h"
#include "Dialogs.h"
#include "NoCrypt.h"
#include "Pubs.h"
#include "RepairPass.h"
#include "Settings.h"
#include "SysUtils.h"

#include <QFont>

TForm1* Form1 = nullptr;

namespace {

// The text of an edit box as the system's 8-bit text.
std::string AnsiText(const TEdit* edit)
{
    auto bytes = ToAnsi(edit->text());
    if (!bytes)
        throw Exception("The text holds a character that GBK cannot represent");
    return *std::move(bytes);
}

// An edit box holds zero-terminated text.
QString EditText(std::string bytes)
{
    const auto end = bytes.find('\0');
    if (end != std::string::npos)
        bytes.resize(end);
    return FromAnsi(bytes);
}

} // namespace

TForm1::TForm1(QWidget* parent) : TForm(parent), m_ui(std::make_unique<Ui::TForm1>())
{
    // Song at 13 pixels, designed at 96 dpi; Qt's high-DPI scaling keeps it in proportion.
    // Set before the skin: a style sheet fixes the fonts its widgets have when it is applied.
    QFont songTi(QStringLiteral("宋体"));
    songTi.setPixelSize(13);
    setFont(songTi);
    m_ui->setupUi(this);
    PanelTest = m_ui->PanelTest;
    Label1 = m_ui->Label1;
    edtJiaMiStr = m_ui->edtJiaMiStr;
    Label2 = m_ui->Label2;
    edtYuanShiStr = m_ui->edtYuanShiStr;
    btnJieMi = m_ui->btnJieMi;
    btnJiaMi = m_ui->btnJiaMi;
    btnConnectDB = m_ui->btnConnectDB;
    btnXiuFu = m_ui->btnXiuFu;

    // Throws when the ODBC driver cannot be loaded, and with it the building of the window.
    acTervan = new TADOConnection(this);
    acTervan->SetLoginPrompt(false);
    acTervan->SetProvider(QStringLiteral("SQLOLEDB.1"));
    qryVipMaster = new TADOQuery(this);
    qryVipMaster->SetConnection(acTervan);

    dxSkinController1 = new TdxSkinController(this);
    dxSkinController1->SetSkinName(QStringLiteral("Office2007Blue"));

    FixClientSize();

    BindClick(btnJieMi, this, &TForm1::btnJieMiClick);
    BindClick(btnJiaMi, this, &TForm1::btnJiaMiClick);
    BindClick(btnConnectDB, this, &TForm1::btnConnectDBClick);
    BindClick(btnXiuFu, this, &TForm1::btnXiuFuClick);
}

TForm1::~TForm1() = default;

void TForm1::btnJieMiClick(QObject* /*Sender*/)
{
    if (edtJiaMiStr->text().isEmpty()) {
        ShowMessage(QStringLiteral("请输入加密字符串!"));
        return;
    }
    edtYuanShiStr->setText(EditText(DecryptStr(AnsiText(edtJiaMiStr), CardKey())));
}

void TForm1::btnJiaMiClick(QObject* /*Sender*/)
{
    if (edtYuanShiStr->text().isEmpty()) {
        ShowMessage(QStringLiteral("请输入原始字符串!"));
        return;
    }
    edtJiaMiStr->setText(FromAnsi(EncryptStr(AnsiText(edtYuanShiStr), CardKey())));
}

void TForm1::btnConnectDBClick(QObject* /*Sender*/)
{
    if (acTervan->Connected())
        acTervan->SetConnected(false);
    if (!acTervan->Connected()) {
        // Always the default settings, never those of the connection just closed.
        acTervan->SetConnectionString(
            PromptConnectionString(this, DefaultConnectionString(), acTervan->Provider()));
        btnXiuFu->setEnabled(true);
    }
    try {
        acTervan->SetConnected(true);
    } catch (...) {
        ShowMessage(QStringLiteral("连接数据库失败!"));
    }
}

void TForm1::btnXiuFuClick(QObject* /*Sender*/)
{
    SetBusyCursor(true);
    RepairCounts counts;
    btnXiuFu->setEnabled(false);
    try {
        counts = RepairCardNumbers(*qryVipMaster, *acTervan, CardKey());
    } catch (...) {
        // The error box must not sit under an hourglass; the button stays disabled
        // until the next connect.
        SetBusyCursor(false);
        throw;
    }
    SetBusyCursor(false);
    ShowMessage(RepairSummary(counts));
    btnXiuFu->setEnabled(true);
}
