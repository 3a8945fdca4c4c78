#include "SkinController.h"

#include <QApplication>
#include <QFile>

namespace {

QString SkinStyleSheet(const QString& name)
{
    QFile sheet(QStringLiteral(":/skins/%1.qss").arg(name));
    if (name.isEmpty() || !sheet.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(sheet.readAll());
}

} // namespace

TdxSkinController::TdxSkinController(QObject* owner) : QObject(owner) {}

TdxSkinController::~TdxSkinController()
{
    // The skin goes with its controller, as long as nobody restyled the program since.
    if (qApp && !applied_.isEmpty() && qApp->styleSheet() == applied_)
        qApp->setStyleSheet(QString());
}

void TdxSkinController::SetSkinName(const QString& name)
{
    skinName_ = name;
    applied_ = SkinStyleSheet(name);
    qApp->setStyleSheet(applied_);
}
