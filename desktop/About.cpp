#include "desktop/About.h"

#include "desktop/AppResources.h"
#include "desktop/VersionText.h"
#include "common/Messages.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace {

constexpr unsigned kCopyrightMessage = 101;

QLabel *namedLabel(const char *name, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

}

About::About(QWidget *parent, const ProgramIdentity &program) : QDialog(parent)
{
    loadAppResources();
    setObjectName(QStringLiteral("About"));
    setWindowTitle(tr("About"));
    setFixedSize(370, 170);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto *top = new QHBoxLayout;
    top->addWidget(_iconColumn());
    top->addWidget(_textColumn(program), 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addWidget(_descriptionRow(program));
}

QWidget *About::_iconColumn()
{
    auto *column = new QWidget(this);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *icon = new QLabel(column);
    icon->setObjectName(QStringLiteral("label_icon"));
    icon->setMaximumSize(80, 80);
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
    title->setStyleSheet(QStringLiteral("font: 75 14pt \"Tahoma\";"));
    QLabel *version = namedLabel("label_version", VersionText::aboutLine(), column);
    version->setStyleSheet(QStringLiteral("font: 75 10pt \"Tahoma\";"));
    QLabel *copyright = namedLabel("label_copyrights",
                                   Messages::instance()->text(kCopyrightMessage), column);
    copyright->setWordWrap(false);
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
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    description->setMaximumHeight(40);
    layout->addWidget(description);
    return row;
}
