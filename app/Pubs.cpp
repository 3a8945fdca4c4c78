#include "Pubs.h"

#include <QApplication>
#include <QCursor>

void SetBusyCursor(bool Busy)
{
    const QCursor* current = QApplication::overrideCursor();
    if (Busy) {
        if (!current || current->shape() != Qt::WaitCursor)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        return;
    }
    // Qt keeps override cursors on a stack; the default cursor is back only when it is empty.
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}
