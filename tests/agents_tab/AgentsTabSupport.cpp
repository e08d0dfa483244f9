#include "AgentsTabSupport.h"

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
    const QByteArray dir = qgetenv("QUORBEL_SNAPSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    frame->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/agents_tab-") + name + QStringLiteral(".png"));
}

QStringList visibleTexts(QWidget* root)
{
    QStringList out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root))
            continue;
        if (auto* t = qobject_cast<Text*>(w))
            out << t->text();
        else if (auto* l = qobject_cast<QLabel*>(w))
            out << l->text();
    }
    return out;
}

bool showsText(QWidget* root, const QString& text)
{
    return visibleTexts(root).contains(text);
}

} // namespace AgentsTabTest
