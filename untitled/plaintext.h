#ifndef PLAINTEXT_H
#define PLAINTEXT_H

#include <QString>
#include <QVector>

#include <functional>

// Texts from outside the program (a switch's, a process's or an interface's
// name, the system's words) shown among the program's own: every character
// that could act on a terminal, or hide, break or reorder the words around
// it, becomes a visible escape. zelvo-scan and the window share the rule.
namespace PlainText {

// Whether the place written to shows a character as itself (a terminal's
// character set may lack it); where none is given, every one does.
using Shows = std::function<bool(uint codePoint)>;

// A text's code points, decoded from UTF-16 the same way in Qt 5 and 6.
QVector<uint> codePoints(const QString &text);

// One character as shown: itself, or, for control characters (C0, DEL,
// C1), bidirectional controls, format characters and line or paragraph
// separators, an escape ("\x1B", "\u202E", "\U000E0041"); the backslash
// doubled; and, where `shows` is given, every character it refuses as an
// escape too ("\u041A" on a terminal whose character set has no Cyrillic).
QString escaped(uint codePoint, const Shows &shows = Shows());

// Every character of `text` as escaped() shows it: such a text can move no
// cursor, set no title, start no new line and hide or reorder nothing.
QString escaped(const QString &text, const Shows &shows = Shows());

} // namespace PlainText

#endif // PLAINTEXT_H
