/*
 * Drives the four item delegates directly, without a view. Each test puts a value into column 1 of
 * a fresh 3×2 QStandardItemModel and creates the editor on a host widget. It then calls
 * setEditorData, setModelData or editorEvent as a view would, while QSignalSpy records the
 * delegates' signals. The line-edit rows cover length limits and the validation callback. The
 * combo rows cover how the cell text is matched, the check-box rows cover pairing a press with its
 * release, and the last test checks that the null delegate writes nothing.
 */
#include "desktop/CheckBoxDelegate.h"
#include "desktop/ComboBoxItemDelegate.h"
#include "desktop/LineEditItemDelegate.h"
#include "desktop/NullItemDelegate.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyle>
#include <QtTest>

#include <memory>

namespace {

// Passed to the delegate as the opaque context pointer. result is what every validation call
// returns, and calls counts the calls.
struct ValidatorState
{
    int result = 0;
    int calls = 0;
};

// A plain function in the validation callback's shape. It ignores the int and QString arguments
// and casts the context back to ValidatorState.
int validate(void *context, int, const QString &)
{
    auto *state = static_cast<ValidatorState *>(context);
    ++state->calls;
    return state->result;
}

// Item source for the combo delegate that always offers the same three names, in this order, so
// index 0 is Administrator and index 1 is Guest.
class FixedItems : public ComboBoxItemDelegate::ItemSpawnDelegate
{
public:
    QStringList spawnItems() override
    {
        return {QStringLiteral("Administrator"), QStringLiteral("Guest"), QStringLiteral("Auditor")};
    }
};

}

class TestDelegates : public QObject
{
    Q_OBJECT

private slots:
    // Builds a new model before every test function, so no cell value carries over from an earlier
    // test.
    void init();

    void lineEditCommit_data();
    void lineEditCommit();
    void lineEditReportsTheOldText();

    void comboOpensOnTheCellText_data();
    void comboOpensOnTheCellText();
    void comboWithoutSpawnerIsEmpty();

    void checkBoxClick_data();
    void checkBoxClick();
    void checkBoxPressAndReleaseOnDifferentCellsToggleNothing();

    void nullDelegateChangesNothing();

private:
    QModelIndex _cell(int row, const QVariant &value, int role = Qt::EditRole);
    QStyleOptionViewItem _option(const QModelIndex &index) const;
    bool _mouse(CheckBoxDelegate &delegate, QEvent::Type type, const QModelIndex &index,
                const QPoint &at, Qt::MouseButton button = Qt::LeftButton);

    std::unique_ptr<QStandardItemModel> m_model;
    // m_host is never shown. It only parents the editors and gives each option a widget, and each
    // mouse event a global position.
    QWidget m_host;
};

void TestDelegates::init()
{
    m_model = std::make_unique<QStandardItemModel>(3, 2);
}

QModelIndex TestDelegates::_cell(int row, const QVariant &value, int role)
{
    // Every cell is in column 1; tests differ only in the row they use.
    const QModelIndex index = m_model->index(row, 1);
    m_model->setData(index, value, role);
    return index;
}

QStyleOptionViewItem TestDelegates::_option(const QModelIndex &index) const
{
    QStyleOptionViewItem option;
    // Rows stack 20 pixels high in a column 100 pixels wide. For example, row 1 gets QRect(0, 20,
    // 100, 20), so cells of different rows never overlap, which the press-and-release test relies
    // on.
    option.rect = QRect(0, 20 * index.row(), 100, 20);
    option.widget = &m_host;
    return option;
}

void TestDelegates::lineEditCommit_data()
{
    QTest::addColumn<int>("minLength");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<int>("validatorResult"); // -1: no validation function
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("cell");
    // errors lists, in order, the codes the delegate reports through valueError.
    QTest::addColumn<QList<int>>("errors");
    // afterEdits is the expected number of AfterEdit signals: one when the cell is written, none
    // when the old value is kept.
    QTest::addColumn<int>("afterEdits");

    const QString longest(65536, QLatin1Char('x'));
    QTest::newRow("plain text is written") << 0 << 65536 << -1 << "new" << "new" << QList<int>() << 1;
    QTest::newRow("empty text with no minimum is written") << 0 << 65536 << -1 << "" << "" << QList<int>() << 1;
    QTest::newRow("too short keeps the old value") << 3 << 65536 << -1 << "ab" << "old" << QList<int>{0} << 0;
    // A cut is reported as error code 1, but the shortened text is still written.
    QTest::newRow("too long is cut and written") << 0 << 4 << -1 << "abcdef" << "abcd" << QList<int>{1} << 1;
    QTest::newRow("default limit: 65536 characters pass") << 0 << 65536 << -1 << longest << longest << QList<int>() << 1;
    QTest::newRow("default limit: 65537 are cut to 65536")
        << 0 << 65536 << -1 << longest + QLatin1Char('y') << longest << QList<int>{1} << 1;
    QTest::newRow("refused by validation keeps the old value") << 0 << 65536 << 7 << "bad" << "old" << QList<int>{7} << 0;
    QTest::newRow("accepted by validation is written") << 0 << 65536 << 0 << "good" << "good" << QList<int>() << 1;
    // The cut happens before validation: code 1 is reported for the cut, then the validator's 9,
    // and the cell keeps "old".
    QTest::newRow("cut, then refused") << 0 << 4 << 9 << "abcdef" << "old" << QList<int>{1, 9} << 0;
}

void TestDelegates::lineEditCommit()
{
    QFETCH(int, minLength);
    QFETCH(int, maxLength);
    QFETCH(int, validatorResult);
    QFETCH(QString, typed);
    QFETCH(QString, cell);
    QFETCH(QList<int>, errors);
    QFETCH(int, afterEdits);

    LineEditItemDelegate delegate;
    delegate.setMinLength(minLength);
    delegate.setMaxLength(maxLength);
    ValidatorState validator{validatorResult, 0};
    // A validatorResult of -1 leaves the delegate with no validation function at all.
    if (validatorResult >= 0)
        delegate.setValidator(&validate, &validator);
    QSignalSpy valueErrors(&delegate, &LineEditItemDelegate::valueError);
    QSignalSpy after(&delegate, &LineEditItemDelegate::AfterEdit);

    const QModelIndex index = _cell(1, QStringLiteral("old"));
    // unique_ptr deletes the editor at the end of each row; deleting a QObject child also removes
    // it from m_host.
    std::unique_ptr<QWidget> editor(delegate.createEditor(&m_host, _option(index), index));
    auto *lineEdit = qobject_cast<QLineEdit *>(editor.get());
    QVERIFY(lineEdit);
    // "old" is loaded first, as a view would do, before the typed text replaces it.
    delegate.setEditorData(lineEdit, index);
    lineEdit->setText(typed);
    delegate.setModelData(lineEdit, m_model.get(), index);

    QCOMPARE(index.data(Qt::EditRole).toString(), cell);
    QList<int> reported;
    for (const QList<QVariant> &error : valueErrors) {
        // Argument 0 must be 1 and argument 2 carries the error code; argument 1 is not checked.
        QCOMPARE(error.at(0).toInt(), 1);
        reported.append(error.at(2).toInt());
    }
    QCOMPARE(reported, errors);
    QCOMPARE(after.size(), afterEdits);
    if (afterEdits)
        QCOMPARE(after.first().at(1).toString(), cell);
}

void TestDelegates::lineEditReportsTheOldText()
{
    LineEditItemDelegate delegate;
    QSignalSpy before(&delegate, &LineEditItemDelegate::BeforeEdit);
    const QModelIndex index = _cell(2, QStringLiteral("kept"));
    std::unique_ptr<QWidget> editor(delegate.createEditor(&m_host, _option(index), index));
    delegate.setEditorData(editor.get(), index);
    QCOMPARE(qobject_cast<QLineEdit *>(editor.get())->text(), QStringLiteral("kept"));
    QCOMPARE(before.size(), 1);
    // BeforeEdit reports the row, 2, followed by the text before editing.
    QCOMPARE(before.first().at(0).toInt(), 2);
    QCOMPARE(before.first().at(1).toString(), QStringLiteral("kept"));
    delegate.updateEditorGeometry(editor.get(), _option(index), index);
    // The editor must sit exactly on the option rect, which is QRect(0, 40, 100, 20) for row 2.
    QCOMPARE(editor->geometry(), _option(index).rect);
}

void TestDelegates::comboOpensOnTheCellText_data()
{
    QTest::addColumn<QString>("cell");
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("reported");
    QTest::newRow("first item") << "Administrator" << 0 << "Administrator";
    QTest::newRow("later item") << "Guest" << 1 << "Guest";
    // A text the combo does not offer leaves index 0 selected, and BeforeEdit then reports an
    // empty text.
    QTest::newRow("not offered") << "Other" << 0 << "";
    // Matching is case-sensitive, so "guest" does not find "Guest".
    QTest::newRow("other letter case is no match") << "guest" << 0 << "";
}

void TestDelegates::comboOpensOnTheCellText()
{
    QFETCH(QString, cell);
    QFETCH(int, current);
    QFETCH(QString, reported);

    ComboBoxItemDelegate delegate;
    delegate.setItemSpawnDelegate(new FixedItems);
    QSignalSpy before(&delegate, &ComboBoxItemDelegate::BeforeEdit);
    QSignalSpy after(&delegate, &ComboBoxItemDelegate::AfterEdit);
    const QModelIndex index = _cell(0, cell);
    std::unique_ptr<QWidget> editor(delegate.createEditor(&m_host, _option(index), index));
    auto *combo = qobject_cast<QComboBox *>(editor.get());
    QVERIFY(combo);
    QCOMPARE(combo->count(), 3);

    delegate.setEditorData(combo, index);
    QCOMPARE(combo->currentIndex(), current);
    QCOMPARE(before.size(), 1);
    QCOMPARE(before.first().at(1).toString(), reported);

    // Committing writes the item shown, also when the cell held another text.
    delegate.setModelData(combo, m_model.get(), index);
    QCOMPARE(index.data(Qt::EditRole).toString(), combo->itemText(current));
    QCOMPARE(after.size(), 1);
    QCOMPARE(after.first().at(1).toString(), combo->itemText(current));
}

void TestDelegates::comboWithoutSpawnerIsEmpty()
{
    ComboBoxItemDelegate delegate;
    const QModelIndex index = _cell(0, QStringLiteral("Guest"));
    std::unique_ptr<QWidget> editor(delegate.createEditor(&m_host, _option(index), index));
    // Without an item spawner, the editor opens with no items at all.
    QCOMPARE(qobject_cast<QComboBox *>(editor.get())->count(), 0);
}

bool TestDelegates::_mouse(CheckBoxDelegate &delegate, QEvent::Type type, const QModelIndex &index,
                           const QPoint &at, Qt::MouseButton button)
{
    // The same button is passed both as the button that changed and as the buttons held.
    QMouseEvent event(type, at, m_host.mapToGlobal(at), button, button, Qt::NoModifier);
    return delegate.editorEvent(&event, m_model.get(), _option(index), index);
}

void TestDelegates::checkBoxClick_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("inBox");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<int>("newValue");
    QTest::addColumn<QVariantList>("changed"); // stateChanged, then stateAfterChanged
    const QVariantList none;
    // Check states are given as ints: 0 is unchecked and 2 is checked. Only these two toggle into
    // each other.
    QTest::newRow("unchecked to checked") << 0 << true << Qt::LeftButton << 2 << QVariantList{true, true};
    QTest::newRow("checked to unchecked") << 2 << true << Qt::LeftButton << 0 << QVariantList{false, false};
    // Value 1, the state this row calls no box, is left unchanged by a click and emits nothing.
    QTest::newRow("no box stays without box") << 1 << true << Qt::LeftButton << 1 << none;
    QTest::newRow("release beside the box") << 0 << false << Qt::LeftButton << 0 << none;
    QTest::newRow("right button") << 0 << true << Qt::RightButton << 0 << none;
}

void TestDelegates::checkBoxClick()
{
    QFETCH(int, value);
    QFETCH(bool, inBox);
    QFETCH(Qt::MouseButton, button);
    QFETCH(int, newValue);
    QFETCH(QVariantList, changed);

    CheckBoxDelegate delegate;
    QSignalSpy stateChanged(&delegate, &CheckBoxDelegate::stateChanged);
    QSignalSpy stateAfterChanged(&delegate, &CheckBoxDelegate::stateAfterChanged);
    const QModelIndex index = _cell(1, value, Qt::CheckStateRole);
    const QRect cell = _option(index).rect;
    // Outside the box, the press and release land one pixel in from the cell's top-left corner
    // instead of at its centre.
    const QPoint at = inBox ? cell.center() : cell.topLeft() + QPoint(1, 1);

    // A click is a press followed by a release at the same point of the same cell.
    _mouse(delegate, QEvent::MouseButtonPress, index, at, button);
    _mouse(delegate, QEvent::MouseButtonRelease, index, at, button);

    QCOMPARE(index.data(Qt::CheckStateRole).toInt(), newValue);
    QVariantList seen;
    for (const QList<QVariant> &signal : stateChanged) {
        // Argument 0 must be 1 and argument 1 is the new checked flag. The flags from stateChanged
        // go into seen first and those from stateAfterChanged after them, matching the order of
        // the data column.
        QCOMPARE(signal.at(0).toInt(), 1);
        seen.append(signal.at(1));
    }
    for (const QList<QVariant> &signal : stateAfterChanged)
        seen.append(signal.at(1));
    QCOMPARE(seen, changed);
}

void TestDelegates::checkBoxPressAndReleaseOnDifferentCellsToggleNothing()
{
    CheckBoxDelegate delegate;
    QSignalSpy stateChanged(&delegate, &CheckBoxDelegate::stateChanged);
    // Both cells start unchecked. Row 0 covers y 0 to 19 and row 1 covers y 20 to 39, so the two
    // centres fall in different cells.
    const QModelIndex pressed = _cell(0, 0, Qt::CheckStateRole);
    const QModelIndex released = _cell(1, 0, Qt::CheckStateRole);
    _mouse(delegate, QEvent::MouseButtonPress, pressed, _option(pressed).rect.center());
    _mouse(delegate, QEvent::MouseButtonRelease, released, _option(released).rect.center());
    QCOMPARE(released.data(Qt::CheckStateRole).toInt(), 0);
    QCOMPARE(pressed.data(Qt::CheckStateRole).toInt(), 0);
    // A release on a cell other than the pressed one must neither change either cell nor emit
    // stateChanged.
    QCOMPARE(stateChanged.size(), 0);
}

void TestDelegates::nullDelegateChangesNothing()
{
    NullItemDelegate delegate;
    QSignalSpy before(&delegate, &NullItemDelegate::BeforeEdit);
    QSignalSpy after(&delegate, &NullItemDelegate::AfterEdit);
    const QModelIndex index = _cell(2, QStringLiteral("fixed"));
    std::unique_ptr<QWidget> editor(delegate.createEditor(&m_host, _option(index), index));
    // The editor is a plain QWidget with nothing to type into.
    QCOMPARE(editor->metaObject()->className(), "QWidget");
    delegate.setEditorData(editor.get(), index);
    delegate.setModelData(editor.get(), m_model.get(), index);
    QCOMPARE(index.data(Qt::EditRole).toString(), QStringLiteral("fixed"));
    QCOMPARE(before.size(), 1);
    QCOMPARE(after.size(), 1);
    // Both edit signals still fire once each, and AfterEdit reports row 2 even though the cell
    // keeps "fixed".
    QCOMPARE(after.first().at(0).toInt(), 2);
}

QTEST_MAIN(TestDelegates)
#include "tst_delegates.moc"
