/*
 * Escapes text for display one character at a time. takeCharacter joins surrogate pairs, the three
 * tests pick the escape form, and escaped() builds the result in a single pass.
 */
#include "common/PrintableText.h"

namespace {
bool isControl(char32_t c)
{
    // C0 is below 0x20, DEL is 0x7f and C1 runs from 0x80 to 0x9f.
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

bool actsUnseen(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Format:
    // Only lone surrogates reach this case, because takeCharacter returns a valid pair as one code
    // point.
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

QString hex(char32_t c, int digits)
{
    return QString::number(uint(c), 16).rightJustified(digits, QLatin1Char('0'));
}

// The character at `index` (a surrogate pair counts as one), `index` moved
// past it.
char32_t takeCharacter(const QString &text, qsizetype &index)
{
    const QChar first = text.at(index++);
    if (first.isHighSurrogate() && index < text.size() && text.at(index).isLowSurrogate())
        return QChar::surrogateToUcs4(first, text.at(index++));
    return first.unicode();
}
}

QString PrintableText::escaped(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype index = 0; index < text.size();) {
        const char32_t c = takeCharacter(text, index);
        if (isControl(c))
            shown += QStringLiteral("\\x") + hex(c, 2);
        else if (c == U'"' || c == U'\\')
            shown += QLatin1Char('\\') + QChar(c);
        else if (actsUnseen(c))
            shown += c > 0xffff ? QStringLiteral("\\U") + hex(c, 8) : QStringLiteral("\\u") + hex(c, 4);
        else
            shown += QString::fromUcs4(&c, 1);
    }
    return shown;
}
