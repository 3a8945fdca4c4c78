#pragma once

#include "ConnectionString.h"

#include <QDialog>
#include <QScopedPointer>
#include <QString>

#include <functional>

namespace Ui {
class TDataLinkDialog;
}

// The data-link dialog: the operator picks a provider and the server, login and database, or
// edits every keyword on the "all" page. Shows the initial string's settings; keywords it does
// not know are kept. A string naming no provider opens on connectionProvider, the provider that
// the connection would open it with (ADO's default, the ODBC provider, when empty).
class TDataLinkDialog : public QDialog {
    Q_OBJECT

public:
    TDataLinkDialog(const QString& initial, QWidget* parent = nullptr,
                    const QString& connectionProvider = {});
    ~TDataLinkDialog() override;

    // The settings chosen, password included, in the form of the default string:
    // "Provider=SQLOLEDB.1;Password=...;Persist Security Info=True;User ID=...;
    // Initial Catalog=...;Data Source=...", then the other keywords in their order.
    QString ConnectionString();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ProviderChanged();
    void PageChanged(int index);
    void TestConnection();

    ProviderKind Kind() const;
    void ShowFieldsFor(ProviderKind kind);
    void FieldsFromProperties();
    void PropertiesFromFields();
    void TableFromProperties();
    void PropertiesFromTable();
    // Takes in what the page on show holds.
    void TakeCurrentPage();

    QScopedPointer<Ui::TDataLinkDialog> m_ui;
    ConnectionProperties properties_; // every keyword but Provider, under its documented name
    int shownPage_ = 0;
};

// Shows the dialog modally to parent, filled in from initial. OK gives the connection string of
// the settings chosen, with the password; Cancel, or any failure of the dialog, gives initial
// unchanged, without a message. connectionProvider: the Provider of the connection that will
// open the result, so that a string naming none opens on the provider Cancel would connect with.
QString PromptConnectionString(QWidget* parent, const QString& initial,
                               const QString& connectionProvider = {});

// For tests: called with every data-link dialog once it is shown and its event loop runs.
// An empty hook turns it off.
using DataLinkDialogHook = std::function<void(TDataLinkDialog& dialog)>;
void SetDataLinkDialogHook(DataLinkDialogHook hook);
