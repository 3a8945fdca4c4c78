#pragma once

#include "ADODB.h"
#include "Forms.h"
#include "SkinController.h"

#include <memory>

namespace Ui {
class TForm1;
}

// The main window: the connect and repair buttons, and the hidden test panel.
class TForm1 : public TForm {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    TPanel* PanelTest;
    TLabel* Label1;
    TEdit* edtJiaMiStr;
    TLabel* Label2;
    TEdit* edtYuanShiStr;
    TButton* btnJieMi;
    TButton* btnJiaMi;
    TButton* btnConnectDB;
    TADOConnection* acTervan;
    TADOQuery* qryVipMaster;
    TButton* btnXiuFu;
    TdxSkinController* dxSkinController1;

public slots:
    void btnJieMiClick(QObject* Sender);
    void btnJiaMiClick(QObject* Sender);
    void btnConnectDBClick(QObject* Sender);
    void btnXiuFuClick(QObject* Sender);

private:
    std::unique_ptr<Ui::TForm1> m_ui;
};

// The one main window, set while the program runs.
extern TForm1* Form1;
