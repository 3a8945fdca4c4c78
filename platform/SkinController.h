#pragma once

#include <QObject>
#include <QString>

// Stand-in for the skin library's controller: naming a skin restyles every window of the
// program with that skin's style sheet; an unknown name leaves the plain look.
class TdxSkinController : public QObject {
    Q_OBJECT

public:
    explicit TdxSkinController(QObject* owner);
    ~TdxSkinController() override;

    QString SkinName() const { return skinName_; }
    void SetSkinName(const QString& name);

private:
    QString skinName_;
    QString applied_;
};
