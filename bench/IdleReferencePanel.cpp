// The reference of bench/idle-cpu.sh: a bare Qt panel window at the top left
// of the screen, clear of the notch (frameless, above other windows, out of task lists, black),
// doing nothing. What any Qt program costs while it only sits on the screen.
#include <QApplication>
#include <QScreen>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget panel(
        nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    panel.setWindowTitle(QStringLiteral("Reference panel"));
    panel.setAttribute(Qt::WA_ShowWithoutActivating);
    QPalette palette = panel.palette();
    palette.setColor(QPalette::Window, Qt::black);
    panel.setPalette(palette);
    panel.setAutoFillBackground(true);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    panel.setGeometry(screen.left(), screen.top(), 200, 32);
    panel.show();
    return app.exec();
}
