/*
 * Applies the password-field rules to a line edit: a length limit, hidden echo, input hints and a
 * validator.
 */
#include "app/login/PasswordField.h"

#include <QLineEdit>
#include <QRegularExpressionValidator>

namespace PasswordField {

void setUp(QLineEdit *field)
{
    field->setMaxLength(kMaxLength);
    field->setEchoMode(QLineEdit::Password);
    field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    // The validator belongs to the field and accepts only texts with no character of Unicode
    // category C.
    field->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("^[^\\p{C}]*$")), field));
}

}
