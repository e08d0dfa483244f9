/*
 * Lays a test widget out at a given width, on black when it has no parent, and passes it to the
 * shared snapshot saver under a prefixed name; a second helper looks for one exact text among the
 * visible ones.
 */
#include "AgentsTabSupport.h"

#include "TestSupport.h"
#include "ui/Fill.h"
#include "ui/Text.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPalette>

namespace AgentsTabTest {

void snapshot(QWidget* widget, const QString& name, QSize size)
{
    QWidget* frame = widget;
    if (!widget->parentWidget()) {
        widget->setAutoFillBackground(true);
        QPalette p = widget->palette();
        p.setColor(QPalette::Window, Qt::black);
        widget->setPalette(p);
    }
    frame->show();
    frame->resize(size.width(), 10);
    const int natural = frame->hasHeightForWidth() ? frame->heightForWidth(size.width()) : frame->sizeHint().height();
    // The default size of 560 by 0 gives the natural height, but at least 40.
    frame->resize(size.width(), size.height() > 0 ? size.height() : qMax(40, natural));
    QCoreApplication::processEvents();
    TestSupport::saveSnapshot(frame, QStringLiteral("agents_tab-") + name);
}

bool showsText(QWidget* root, const QString& text)
{
    return visibleTexts(root).contains(text);
}

} // namespace AgentsTabTest
