#include "ui/KeyedList.h"
#include "ui/FocusOrder.h"

#include "TestSupport.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// A row as tall as the fixture says, saying which key it was made for.
class KeyedRow final : public QWidget
{
public:
    KeyedRow(QString key, int height, QWidget* parent)
        : QWidget(parent)
        , key(std::move(key))
        , m_height(height)
    {
    }
    QSize sizeHint() const override { return {120, m_height}; }
    void setRowHeight(int height)
    {
        m_height = height;
        updateGeometry();
    }

    const QString key;
    int updates = 0;

private:
    int m_height;
};

class KeyedListTest : public ::testing::Test
{
protected:
    KeyedListTest()
    {
        window.setAttribute(Qt::WA_DontShowOnScreen);
        list = new KeyedList({
                                 [this](const QString& key, QWidget* parent) {
                                     ++made;
                                     auto* row = new KeyedRow(key, heights.value(key, 30), parent);
                                     if (focusable) {
                                         // Every row takes the keyboard; every third holds a control too.
                                         row->setFocusPolicy(Qt::TabFocus);
                                         if (key.mid(1).toInt() % 3 == 0) {
                                             auto* inner = new QWidget(row);
                                             inner->setObjectName(key + QStringLiteral("/inner"));
                                             inner->setFocusPolicy(Qt::TabFocus);
                                             inner->setGeometry(80, 5, 30, 20);
                                         }
                                     }
                                     return row;
                                 },
                                 [](const QString& key, QWidget* w) {
                                     auto* row = static_cast<KeyedRow*>(w);
                                     EXPECT_EQ(row->key, key);
                                     ++row->updates;
                                 },
                                 [this](const QString& key) { retired.append(key); },
                             },
            &window);
        list->setSpacing(2);
    }

    static QStringList keys(int count, const QString& prefix = QStringLiteral("k"))
    {
        QStringList out;
        for (int i = 0; i < count; ++i)
            out.append(prefix + QString::number(i));
        return out;
    }
    KeyedRow* row(const QString& key) const { return static_cast<KeyedRow*>(list->widget(key)); }
    void show(int height)
    {
        window.resize(200, height);
        list->setGeometry(0, 0, 200, height);
        window.show();
        TestSupport::drainEvents();
    }
    void wheel(int notches)
    {
        const QPointF at(10, 10);
        QWheelEvent event(at, list->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QApplication::sendEvent(list, &event);
    }
    // The made rows' live widgets among the list's children.
    qsizetype liveRows() const
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return list->findChildren<KeyedRow*>(Qt::FindDirectChildrenOnly).size();
    }

    QWidget window;
    KeyedList* list = nullptr;
    QHash<QString, int> heights;
    int made = 0;
    QStringList retired;
    bool focusable = false;
};

} // namespace

TEST_F(KeyedListTest, MakesRowsOnlyInAndNearTheVisiblePart)
{
    show(300);
    list->setKeys(keys(300));
    // A notch's screenful (at least 600 px) and half of it beyond either edge:
    // about 30 rows of 32 px, never 300.
    const qsizetype first = list->madeKeys().size();
    EXPECT_GE(first, 600 / 32);
    EXPECT_LE(first, 30);
    EXPECT_EQ(list->madeKeys().first(), QStringLiteral("k0"));
    EXPECT_EQ(list->contentHeight(), 300 * 32 - 2);

    // Scrolled to the end with the wheel: the last rows are made, the first ones go.
    for (int i = 0; i < 200; ++i)
        wheel(-1);
    EXPECT_EQ(list->scrollOffset(), list->contentHeight() - 300);
    EXPECT_EQ(list->madeKeys().last(), QStringLiteral("k299"));
    EXPECT_FALSE(list->widget(QStringLiteral("k0")));
    EXPECT_TRUE(retired.contains(QStringLiteral("k0")));
    EXPECT_LE(liveRows(), 30);
    EXPECT_EQ(row(QStringLiteral("k299"))->geometry().bottom(), 299);
    // The rows made on the way were made once each, and let go once each.
    EXPECT_EQ(made - retired.size(), list->madeKeys().size());
}

TEST_F(KeyedListTest, KeepsEachKeysWidgetWhenTheModelReordersAndUpdatesItInPlace)
{
    show(400);
    list->setKeys({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    const QPointer<KeyedRow> a = row(QStringLiteral("a"));
    const QPointer<KeyedRow> b = row(QStringLiteral("b"));
    const QPointer<KeyedRow> c = row(QStringLiteral("c"));
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->updates, 1);

    list->setKeys({QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b")});
    EXPECT_EQ(made, 3);
    EXPECT_EQ(row(QStringLiteral("c")), c.data());
    EXPECT_EQ(row(QStringLiteral("a")), a.data());
    EXPECT_EQ(c->y(), 0);
    EXPECT_EQ(a->y(), 32);
    EXPECT_EQ(b->y(), 64);
    EXPECT_EQ(a->updates, 2);
    EXPECT_EQ(list->madeKeys(), (QStringList {QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b")}));

    // A changed row keeps its widget; one that grows moves the rows below it.
    list->updateRows();
    EXPECT_EQ(made, 3);
    EXPECT_EQ(a->updates, 3);
    c->setRowHeight(50);
    TestSupport::drainEvents();
    EXPECT_EQ(a->y(), 52);
    EXPECT_EQ(b->y(), 84);

    // A key that goes takes its widget with it; a repeated key counts once.
    list->setKeys({QStringLiteral("b"), QStringLiteral("b"), QStringLiteral("a")});
    EXPECT_EQ(retired, QStringList {QStringLiteral("c")});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(c);
    EXPECT_EQ(list->keys(), (QStringList {QStringLiteral("b"), QStringLiteral("a")}));
    EXPECT_EQ(b->y(), 0);
}

TEST_F(KeyedListTest, HeaderFooterAndScrollingToARow)
{
    show(100);
    auto* header = new KeyedRow(QStringLiteral("header"), 20, nullptr);
    auto* footer = new KeyedRow(QStringLiteral("footer"), 10, nullptr);
    list->setHeader(header);
    list->setFooter(footer);
    list->setKeys(keys(10));
    EXPECT_EQ(header->geometry(), QRect(0, 0, 200, 20));
    EXPECT_EQ(row(QStringLiteral("k0"))->y(), 22);
    EXPECT_EQ(list->contentHeight(), 22 + 10 * 32 + 10);
    // A hidden footer takes no room.
    footer->hide();
    list->updateRows();
    EXPECT_EQ(list->contentHeight(), 22 + 10 * 32 - 2);

    list->ensureVisible(QStringLiteral("k9"));
    EXPECT_EQ(list->scrollOffset(), list->contentHeight() - 100);
    EXPECT_EQ(row(QStringLiteral("k9"))->geometry().bottom(), 99);
    list->ensureVisible(QStringLiteral("k1"));
    EXPECT_EQ(list->scrollOffset(), 22 + 32);
    EXPECT_EQ(row(QStringLiteral("k1"))->y(), 0);
    // At the top the wheel is left to whoever holds the list.
    list->scrollTo(0);
    const QPointF at(10, 10);
    QWheelEvent up(
        at, list->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list, &up);
    EXPECT_FALSE(up.isAccepted());
}

TEST_F(KeyedListTest, BeforeItIsShownItMakesTheFirstScreenful)
{
    list->setKeys(keys(300));
    EXPECT_EQ(list->madeKeys().first(), QStringLiteral("k0"));
    EXPECT_GE(list->madeKeys().size(), 600 / 32);
    EXPECT_LT(list->madeKeys().size(), 40);
}

// Tab through a long list reaches every row in order, made or not, and the
// controls inside a row after the row; each is scrolled into view as it takes
// the keyboard. The row with the keyboard stays made while the wheel scrolls
// far from it, and either end of the list goes on to what is around it.
TEST_F(KeyedListTest, TabReachesEveryRowInOrderAndShowsIt)
{
    focusable = true;
    window.setAttribute(Qt::WA_DontShowOnScreen, false);
    auto* column = new QVBoxLayout(&window);
    auto* above = new QWidget(&window);
    auto* below = new QWidget(&window);
    for (QWidget* w : {above, below}) {
        w->setFocusPolicy(Qt::TabFocus);
        w->setFixedHeight(20);
    }
    column->addWidget(below); // made first, shown last
    column->insertWidget(0, above);
    column->insertWidget(1, list, 1);
    list->setKeys(keys(300));
    window.resize(200, 340);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_LT(list->madeKeys().size(), 60);
    const QList<QWidget*> stops = FocusOrder::stops(&window);
    ASSERT_EQ(stops, (QList<QWidget*> {above, list, below}));

    const auto step = [&](bool forward) {
        EXPECT_TRUE(FocusOrder::step(FocusOrder::stops(&window), QApplication::focusWidget(), forward));
        TestSupport::drainEvents();
        return QApplication::focusWidget();
    };
    const auto shown = [&](QWidget* w) {
        return QRect(QPoint(0, 0), list->size()).contains(QRect(w->mapTo(list, QPoint(0, 0)), w->size()));
    };
    above->setFocus(Qt::TabFocusReason);
    QStringList reached;
    for (int i = 0; i < 300; ++i) {
        QWidget* w = step(true);
        ASSERT_TRUE(w && list->isAncestorOf(w)) << "after " << reached.size() << " rows";
        const QString key = QStringLiteral("k") + QString::number(i);
        ASSERT_EQ(w, list->widget(key)) << key.toStdString();
        EXPECT_TRUE(shown(w)) << key.toStdString() << " out of sight";
        if (i % 3 == 0) {
            QWidget* inner = step(true);
            ASSERT_TRUE(inner);
            EXPECT_EQ(inner->objectName(), key + QStringLiteral("/inner"));
        }
        reached.append(key);
    }
    EXPECT_EQ(reached, keys(300));
    EXPECT_LE(liveRows(), 60) << "the walk kept rows it passed";
    EXPECT_EQ(step(true), below);
    EXPECT_EQ(step(true), above) << "the round wraps";

    // Back from the start: the end of the list, in view.
    QWidget* last = step(false);
    EXPECT_EQ(last, below);
    last = step(false);
    EXPECT_EQ(last, list->widget(QStringLiteral("k299")));
    EXPECT_TRUE(last && shown(last));
    // Scrolled far away, it stays made and keeps the keyboard; Shift+Tab goes on above it.
    for (int i = 0; i < 200; ++i)
        wheel(1);
    ASSERT_EQ(list->scrollOffset(), 0);
    ASSERT_TRUE(list->widget(QStringLiteral("k299")));
    EXPECT_TRUE(list->widget(QStringLiteral("k299"))->hasFocus());
    QWidget* before = step(false);
    EXPECT_EQ(before, list->widget(QStringLiteral("k298")));
    EXPECT_TRUE(before && shown(before));
}
