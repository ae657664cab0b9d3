#pragma once

class QLineEdit;

// The password fields of the management program's dialogs.
namespace PasswordField {

// Directory passwords may hold any printable character, so a field takes
// any of them, up to this many; only control characters are kept out.
constexpr int kMaxLength = 64;

// Hidden echo, no automatic upper case or predictive text, and the rule above.
void setUp(QLineEdit *field);

}
