/*
 * Finds each visible widget under a root that shows text, works out the rectangle its text is
 * drawn in, and measures that rectangle in one grab of the whole window against the colour the
 * widget paints its text in. textOf picks the widget kind and the helper that places its text,
 * while tab bars go through checkTabs one tab at a time. Every box is computed in the widget's own
 * coordinates and shifted by the widget's position in the window before measuring, and each
 * reading TextContrast does not call readable becomes one failure line. isOpaque stands apart: it
 * renders a widget alone onto a transparent image and asks for full alpha everywhere.
 */
#include "tests/support/ReadableWidgets.h"

#include "tests/support/TextContrast.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QTextDocument>
#include <QWidget>

#include <optional>

namespace ReadableWidgets {

namespace {

// The text a widget shows and where it is drawn; box is translated into window coordinates before
// it is measured.
struct ShownText
{
    QString text;
    QRect box; // in the widget's coordinates
};

// Rich text is laid out in a QTextDocument as wide as the label's contents, so its height comes
// from that layout; plain text is placed by the style's itemTextRect with the label's own
// alignment.
QRect labelTextBox(const QLabel *label)
{
    // contentsRect already leaves out the frame, and the label's margin is taken off every side
    // too: a margin of 4 in 100x30 contents leaves 92x22.
    const QRect contents = label->contentsRect().adjusted(label->margin(), label->margin(),
                                                          -label->margin(), -label->margin());
    // AutoText counts as rich only when Qt::mightBeRichText says so, which is how the label itself
    // chooses between the two ways of drawing.
    const bool rich = label->textFormat() == Qt::RichText
                      || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (rich) {
        QTextDocument document;
        document.setDefaultFont(label->font());
        document.setHtml(label->text());
        document.setTextWidth(contents.width());
        // Clamped to the contents height, so a document taller than the label still gives a box
        // inside it.
        const int height = qMin(contents.height(), int(document.size().height()));
        // Vertical place follows the alignment: with contents top 0 and height 100 and a text
        // height of 40, AlignVCenter gives 49 - 20 = 29, AlignBottom gives 99 - 40 = 59
        // (QRect::bottom is top + height - 1), and anything else gives 0.
        const int top = label->alignment() & Qt::AlignBottom    ? contents.bottom() - height
                        : label->alignment() & Qt::AlignVCenter ? contents.center().y() - height / 2
                                                                : contents.top();
        return QRect(contents.left(), top, contents.width(), height);
    }
    int flags = int(label->alignment());
    // Without this flag itemTextRect would lay the text out on one line and not wrap it to the
    // contents width.
    if (label->wordWrap())
        flags |= Qt::TextWordWrap;
    return label->style()->itemTextRect(label->fontMetrics(), contents, flags, label->isEnabled(),
                                        label->text());
}

// The text beside an icon, centred in the button as the styles place it.
QRect pushButtonTextBox(const QPushButton *button)
{
    const QFontMetrics metrics = button->fontMetrics();
    const int textWidth = metrics.horizontalAdvance(button->text());
    const int iconWidth = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
    // Text and icon (icon width plus a 4 pixel gap) are centred together, then the text starts
    // after the icon: a button 100 wide with text 40 wide and a 16 pixel icon gives (100 - 40 -
    // 20) / 2 + 20 = 40.
    const int left = (button->width() - textWidth - iconWidth) / 2 + iconWidth;
    return QRect(left, (button->height() - metrics.height()) / 2, textWidth, metrics.height());
}

// The text right of the indicator of a check box or radio button.
QRect indicatorButtonTextBox(const QAbstractButton *button, bool radio)
{
    const QStyle *style = button->style();
    // The text's left edge is the indicator's width plus the style's label spacing, each read for
    // a radio or a check box as asked.
    const int indicator = style->pixelMetric(radio ? QStyle::PM_ExclusiveIndicatorWidth : QStyle::PM_IndicatorWidth,
                                             nullptr, button);
    const int spacing = style->pixelMetric(radio ? QStyle::PM_RadioButtonLabelSpacing
                                                 : QStyle::PM_CheckBoxLabelSpacing,
                                           nullptr, button);
    const QFontMetrics metrics = button->fontMetrics();
    return QRect(indicator + spacing, (button->height() - metrics.height()) / 2,
                 metrics.horizontalAdvance(button->text()), metrics.height());
}

QRect groupBoxTitleBox(const QGroupBox *box)
{
    // The option is filled from the group box so the style reports the title rectangle it paints;
    // the check box subcontrol is added when the box is checkable, so the style can place the
    // title beside it.
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.lineWidth = 1;
    option.midLineWidth = 0;
    option.textAlignment = box->alignment();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    if (box->isCheckable())
        option.subControls |= QStyle::SC_GroupBoxCheckBox;
    return box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
}

// Labels whose text is only whitespace are skipped; the button kinds and group boxes are skipped
// only when their text is empty. Any other widget kind gives nullopt.
std::optional<ShownText> textOf(const QWidget *widget)
{
    if (const auto *label = qobject_cast<const QLabel *>(widget)) {
        if (label->text().trimmed().isEmpty())
            return std::nullopt;
        return ShownText{label->text(), labelTextBox(label)};
    }
    if (const auto *button = qobject_cast<const QPushButton *>(widget)) {
        if (button->text().isEmpty())
            return std::nullopt;
        return ShownText{button->text(), pushButtonTextBox(button)};
    }
    if (const auto *check = qobject_cast<const QCheckBox *>(widget)) {
        if (check->text().isEmpty())
            return std::nullopt;
        return ShownText{check->text(), indicatorButtonTextBox(check, false)};
    }
    if (const auto *radio = qobject_cast<const QRadioButton *>(widget)) {
        if (radio->text().isEmpty())
            return std::nullopt;
        return ShownText{radio->text(), indicatorButtonTextBox(radio, true)};
    }
    if (const auto *group = qobject_cast<const QGroupBox *>(widget)) {
        if (group->title().isEmpty())
            return std::nullopt;
        return ShownText{group->title(), groupBoxTitleBox(group)};
    }
    return std::nullopt;
}

QColor textColour(const QWidget *widget)
{
    // Disabled wins over window state; an enabled widget uses Active or Inactive by whether its
    // window is the active one.
    const QPalette::ColorGroup group = !widget->isEnabled()     ? QPalette::Disabled
                                       : widget->isActiveWindow() ? QPalette::Active
                                                                  : QPalette::Inactive;
    return widget->palette().color(group, widget->foregroundRole());
}

QString failure(const QWidget *widget, const QString &text, const TextContrast::Reading &reading)
{
    // A widget without an object name is named by its class, and its text is cut to 60 characters
    // to keep the line short.
    return QStringLiteral("%1 \"%2\": %3")
        .arg(widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                            : widget->objectName(),
             text.left(60), reading.describe());
}

void checkTabs(const QTabBar *tabs, const QImage &picture, const QPoint &offset, QStringList &failures)
{
    const QFontMetrics metrics = tabs->fontMetrics();
    // Tab texts are not widgets of their own, so each tab's box is the text's advance and the font
    // height centred in tabRect.
    for (int index = 0; index < tabs->count(); ++index) {
        const QRect tab = tabs->tabRect(index);
        const int width = metrics.horizontalAdvance(tabs->tabText(index));
        const QRect box(tab.center().x() - width / 2, tab.center().y() - metrics.height() / 2, width,
                        metrics.height());
        const TextContrast::Reading reading =
            TextContrast::measure(picture, box.translated(offset), textColour(tabs));
        if (!reading.readable())
            failures.append(failure(tabs, tabs->tabText(index), reading));
    }
}

}

QStringList unreadable(QWidget *root)
{
    QWidget *window = root->window();
    // The window is polished and grabbed once before any measuring, so every widget is measured in
    // the same picture.
    window->ensurePolished();
    const QImage picture = window->grab().toImage();
    QStringList failures;
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    // root is put first so its own text is checked along with its children's.
    widgets.prepend(root);
    for (QWidget *widget : std::as_const(widgets)) {
        // A widget wholly covered by others has an empty visible region, so its text is not in the
        // grab and is skipped.
        if (!widget->isVisible() || widget->visibleRegion().isEmpty())
            continue;
        // Boxes are in widget coordinates and the picture is in window coordinates; this offset
        // joins the two.
        const QPoint offset = widget->mapTo(window, QPoint(0, 0));
        if (const auto *tabs = qobject_cast<const QTabBar *>(widget)) {
            checkTabs(tabs, picture, offset, failures);
            continue;
        }
        const std::optional<ShownText> shown = textOf(widget);
        if (!shown)
            continue;
        const TextContrast::Reading reading =
            TextContrast::measure(picture, shown->box.translated(offset), textColour(widget));
        if (!reading.readable())
            failures.append(failure(widget, shown->text, reading));
    }
    return failures;
}

bool isOpaque(QWidget *widget)
{
    // Painted as a child paints itself, over nothing: grab() would add the
    // window background that a child does not paint on its own.
    QImage picture(widget->size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    widget->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    // One pixel with alpha below 255 gives false; a widget of zero size has no pixels and gives
    // true.
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (qAlpha(picture.pixel(x, y)) != 255)
                return false;
        }
    }
    return true;
}

}
