#include "AgentsTabSupport.h"

#include "TestSupport.h"
#include "ui/Fill.h"
#include "ui/Text.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPalette>

namespace AgentsTabTest {

QString fixture(const QString& name)
{
    return QStringLiteral(AGENTS_TAB_FIXTURES) + QLatin1Char('/') + name;
}

Agents::Session session(const QString& id, Agents::Tool tool, Agents::Status status)
{
    Agents::Session s;
    s.id = (tool == Agents::Tool::claude ? QStringLiteral("claude:") : QStringLiteral("codex:")) + id;
    s.sessionID = id;
    s.tool = tool;
    s.name = QStringLiteral("app");
    s.cwd = QStringLiteral("/home/me/src/app");
    s.status = status;
    s.updated = QDateTime::currentDateTimeUtc().addSecs(-300);
    s.started = s.updated.addSecs(-600);
    return s;
}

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
    frame->resize(size.width(), size.height() > 0 ? size.height() : qMax(40, natural));
    QCoreApplication::processEvents();
    TestSupport::saveSnapshot(frame, QStringLiteral("agents_tab-") + name);
}

bool showsText(QWidget* root, const QString& text)
{
    return visibleTexts(root).contains(text);
}

} // namespace AgentsTabTest
