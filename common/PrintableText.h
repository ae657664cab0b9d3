#pragma once

#include <QString>

// What another account wrote (a setting, a file name, a process's command
// line, a log line), made fit to be shown on root's terminal, in a log or
// in a box: every character that would act instead of being shown becomes
// an escape. Control characters (C0, DEL, C1) are written as \xNN; format
// characters (the bidirectional embeddings, overrides and isolates, the
// zero-width ones), line and paragraph separators and lone surrogates as
// \uNNNN (\UNNNNNNNN past the first plane); the double quote that delimits
// such text in messages as \" and the backslash as \\, so that an escape
// reads one way only. Every other character, of any script, stays.
class PrintableText
{
public:
    PrintableText() = delete;

    static QString escaped(const QString &text);
};
