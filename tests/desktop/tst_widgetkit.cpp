#include "desktop/DesktopPalette.h"
#include "desktop/ListMenuButton.h"
#include "desktop/QLightBoxWidget.h"
#include "desktop/SimpleLayout.h"
#include "desktop/SortArrowStyle.h"
#include "desktop/ToastDelegate.h"
#include "desktop/multibuttonwidget.h"
#include "desktop/slideshowwidget.h"

#include <QAction>
#include <QHeaderView>
#include <QPainter>
#include <QStyleOptionHeader>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

class RecordingActions : public multibuttonwidget::ActionsItemDelegate
{
public:
    explicit RecordingActions(QList<int> *actions) : m_actions(actions) {}
    void onAction(int action) override { m_actions->append(action); }

private:
    QList<int> *m_actions;
};

QPixmap filled(const QColor &colour)
{
    QPixmap pixmap(4, 4);
    pixmap.fill(colour);
    return pixmap;
}

}

class TestWidgetKit : public QObject
{
    Q_OBJECT

private slots:
    void menuButtonReportsTheChosenEntry();
    void menuButtonWithoutEntriesFillsNothing();
    void lightBoxCoversItsParentAndStaysAboveANewChild();
    void lightBoxAttachedToTheTopLevelWindow();
    void multiButtonReportsActions();
    void multiButtonIgnoresUnknownActions();
    void slideshowCyclesThroughItsPictures();
    void slideshowWithoutPicturesShowsNothing();
    void toastColoursAndClears();
    void toastWithoutLabelDoesNothing();
    void lastingToastStaysUntilReplacedOrCleared();
    void sortArrowPointsTheWayTheRowsRun();
};

void TestWidgetKit::menuButtonReportsTheChosenEntry()
{
    ListMenuButton button;
    button.setMenuLayout(new SimpleLayout({QStringLiteral("Manage User"),
                                           QStringLiteral("Manage Device List")}));
    QSignalSpy selected(&button, &ListMenuButton::onItemSelected);
    QMenu menu;
    button.menuLayout()->setupMenu(&menu);
    QCOMPARE(menu.actions().size(), 2);
    QAction *second = menu.actions().at(1);
    QCOMPARE(second->whatsThis(), QStringLiteral("Manage Device List"));
    QVERIFY(!second->isIconVisibleInMenu());
    button.actionTriggered(second);
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().first().toString(), QStringLiteral("Manage Device List"));
}

void TestWidgetKit::menuButtonWithoutEntriesFillsNothing()
{
    ListMenuButton button;
    QVERIFY(dynamic_cast<SimpleLayout *>(button.menuLayout()));
    QMenu menu;
    button.menuLayout()->setupMenu(&menu);
    QVERIFY(menu.actions().isEmpty());
}

void TestWidgetKit::lightBoxCoversItsParentAndStaysAboveANewChild()
{
    QWidget parent;
    parent.resize(300, 200);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    auto *overlay = new QLightBoxWidget(&parent);
    QVERIFY(!overlay->isVisible());
    overlay->show();
    QVERIFY(overlay->isVisible());
    QCOMPARE(overlay->size(), parent.size());

    auto *page = new QLabel(QStringLiteral("page"), &parent);
    page->show();
    QVERIFY(overlay->isVisible());
    QCOMPARE(parent.children().last(), overlay);

    parent.resize(400, 250);
    QCOMPARE(overlay->size(), QSize(400, 250));
    QVERIFY(overlay->isVisible());
}

void TestWidgetKit::lightBoxAttachedToTheTopLevelWindow()
{
    QWidget window;
    auto *inner = new QWidget(&window);
    auto *overlay = new QLightBoxWidget(inner, true);
    QCOMPARE(overlay->parentWidget(), &window);
}

void TestWidgetKit::multiButtonReportsActions()
{
    multibuttonwidget buttons;
    QList<int> actions;
    buttons.setActionsDelegate(new RecordingActions(&actions));
    auto *user = buttons.findChild<QPushButton *>(QStringLiteral("btnUserSetting"));
    auto *other = buttons.findChild<QPushButton *>(QStringLiteral("btnOtherSetting"));
    QVERIFY(user && other);
    QVERIFY(!user->icon().isNull());
    QVERIFY(!other->icon().isNull());
    user->click();
    other->click();
    QCOMPARE(actions, (QList<int>{0, 1}));

    buttons.setActionEnable(1, false);
    QVERIFY(!other->isEnabled());
    QVERIFY(user->isEnabled());
}

void TestWidgetKit::multiButtonIgnoresUnknownActions()
{
    multibuttonwidget buttons;
    buttons.setActionEnable(2, false);
    buttons.setActionEnable(-1, false);
    const QList<QPushButton *> all = buttons.findChildren<QPushButton *>();
    QCOMPARE(all.size(), 2);
    for (QPushButton *button : all)
        QVERIFY(button->isEnabled());
}

void TestWidgetKit::slideshowCyclesThroughItsPictures()
{
    slideshowwidget show;
    const QList<QColor> colours{Qt::red, Qt::green, Qt::blue};
    for (const QColor &colour : colours)
        show.pictures.append(filled(colour));
    for (int step = 0; step < 4; ++step) {
        show.slot_onTimeout();
        QCOMPARE(show.pixmap().toImage().pixelColor(0, 0), colours.at(step % 3));
    }
}

void TestWidgetKit::slideshowWithoutPicturesShowsNothing()
{
    slideshowwidget show;
    show.slot_onTimeout();
    QVERIFY(show.pixmap().isNull());
}

void TestWidgetKit::toastColoursAndClears()
{
    QLabel label;
    ToastDelegate toast(&label);
    QCOMPARE(label.styleSheet(), DesktopPalette::statusStyle(false));
    // A status may quote a file: never taken for markup.
    QCOMPARE(label.textFormat(), Qt::PlainText);

    toast.showMessage(QStringLiteral("Login failed"), true);
    QCOMPARE(label.text(), QStringLiteral("Login failed"));
    QCOMPARE(label.styleSheet(), DesktopPalette::statusStyle(true));
    QVERIFY(toast.timer.isActive());
    QCOMPARE(toast.timer.interval(), ToastDelegate::kShowMs);

    toast.showMessage(QStringLiteral("Success"), false);
    QCOMPARE(label.styleSheet(), DesktopPalette::statusStyle(false));

    // The clearing keeps the colour of the last message.
    toast.onTimeout();
    QVERIFY(label.text().isEmpty());
    QCOMPARE(label.styleSheet(), DesktopPalette::statusStyle(false));
}

void TestWidgetKit::lastingToastStaysUntilReplacedOrCleared()
{
    QLabel label;
    ToastDelegate toast(&label);
    toast.showMessage(QStringLiteral("Finished: 100.0 %"), false);
    toast.showLasting(QStringLiteral("Failed: 1 device"), true);
    QCOMPARE(label.text(), QStringLiteral("Failed: 1 device"));
    QCOMPARE(label.styleSheet(), DesktopPalette::statusStyle(true));
    QVERIFY(!toast.timer.isActive());

    // The next message is an ordinary one again.
    toast.showMessage(QStringLiteral("System is busy."), true);
    QVERIFY(toast.timer.isActive());
    toast.clear();
    QVERIFY(label.text().isEmpty());
    QVERIFY(!toast.timer.isActive());
}

void TestWidgetKit::toastWithoutLabelDoesNothing()
{
    ToastDelegate toast(nullptr);
    toast.showMessage(QStringLiteral("ignored"), true);
    QVERIFY(!toast.timer.isActive());
}

namespace {
// The header arrow a style draws for an order, as a picture.
QImage arrow(const QStyle *style, QStyleOptionHeader::SortIndicator indicator)
{
    QStyleOptionHeader option;
    option.rect = QRect(0, 0, 24, 24);
    option.sortIndicator = indicator;
    option.state = QStyle::State_Enabled;
    QImage picture(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    style->drawPrimitive(QStyle::PE_IndicatorHeaderArrow, &option, &painter);
    return picture;
}

// Whether the drawn arrow is narrow at the top and wide at the bottom.
bool pointsUp(const QImage &picture)
{
    QList<int> widths;
    for (int y = 0; y < picture.height(); ++y) {
        int ink = 0;
        for (int x = 0; x < picture.width(); ++x)
            ink += picture.pixelColor(x, y) != QColor(Qt::white) ? 1 : 0;
        if (ink > 0)
            widths.append(ink);
    }
    return widths.size() > 1 && widths.first() < widths.last();
}
}

// The framework marks an ascending column with its "down" indicator; the
// header's arrow must still point up while the smallest value is at the top.
void TestWidgetKit::sortArrowPointsTheWayTheRowsRun()
{
    QHeaderView header(Qt::Horizontal);
    SortArrowStyle::install(&header);
    const QStyle *ours = header.style();
    QVERIFY(qobject_cast<const SortArrowStyle *>(ours));
    const QStyle *framework = QApplication::style();
    QCOMPARE(arrow(ours, QStyleOptionHeader::SortDown), arrow(framework, QStyleOptionHeader::SortUp));
    QCOMPARE(arrow(ours, QStyleOptionHeader::SortUp), arrow(framework, QStyleOptionHeader::SortDown));
    // Ascending, as QHeaderView hands it to the style.
    QVERIFY(pointsUp(arrow(ours, QStyleOptionHeader::SortDown)));
    QVERIFY(!pointsUp(arrow(ours, QStyleOptionHeader::SortUp)));
}

QTEST_MAIN(TestWidgetKit)
#include "tst_widgetkit.moc"
