#include "desktop/About.h"

#include "desktop/AppResources.h"
#include "desktop/VersionText.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kWidth = 370;

// Every text label goes through here, so each one carries an object name, sits at the top left and
// wraps.
QLabel *namedLabel(const char *name, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Long names and the copyright line wrap inside the box.
    label->setWordWrap(true);
    return label;
}

}

About::About(QWidget *parent, const ProgramIdentity &program) : QDialog(parent)
{
    // The icon pixmap below is read from the :/resources/images tree, which can only be found once
    // it is registered.
    loadAppResources();
    setObjectName(QStringLiteral("About"));
    setWindowTitle(tr("About"));
    // Drops the title-bar help button and keeps the other window flags.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto *top = new QHBoxLayout;
    top->addWidget(_iconColumn());
    // Stretch 1 gives the text column all the spare width, while the icon column keeps its 80
    // pixels.
    top->addWidget(_textColumn(program), 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addWidget(_descriptionRow(program));
    layout->addWidget(_closeRow());
    // As wide as ever; as high as the wrapped texts need.
    setFixedSize(kWidth, layout->totalHeightForWidth(kWidth));
}

QWidget *About::_iconColumn()
{
    auto *column = new QWidget(this);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *icon = new QLabel(column);
    icon->setObjectName(QStringLiteral("label_icon"));
    // Scaled contents stretch the image to fill the fixed 80 by 80 box, whatever the image's own
    // size.
    icon->setFixedSize(80, 80);
    icon->setScaledContents(true);
    icon->setPixmap(QPixmap(QStringLiteral(":/resources/images/icon.png")));
    layout->addWidget(icon);
    layout->addStretch(1);
    return column;
}

QWidget *About::_textColumn(const ProgramIdentity &program)
{
    auto *column = new QWidget(this);
    column->setObjectName(QStringLiteral("wgRight"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    QLabel *title = namedLabel("label_title", program.aboutTitle, column);
    title->setStyleSheet(QStringLiteral("font: bold 14pt \"Tahoma\";"));
    QLabel *version = namedLabel("label_version", VersionText::aboutLine(), column);
    version->setStyleSheet(QStringLiteral("font: bold 10pt \"Tahoma\";"));
    QLabel *copyright = namedLabel("label_copyrights", VersionText::copyrightLine(), column);
    layout->addWidget(title);
    layout->addWidget(version);
    layout->addWidget(copyright);
    layout->addStretch(1);
    return column;
}

QWidget *About::_descriptionRow(const ProgramIdentity &program)
{
    auto *row = new QWidget(this);
    row->setObjectName(QStringLiteral("wgDescription"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    QLabel *description = namedLabel("label", program.aboutDescription, row);
    description->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(description);
    return row;
}

QWidget *About::_closeRow()
{
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->button(QDialogButtonBox::Close)->setObjectName(QStringLiteral("btnClose"));
    // The Close button has the reject role, so clicking it rejects the dialog, just as Escape
    // does.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    return buttons;
}
