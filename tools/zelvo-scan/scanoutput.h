#ifndef SCANOUTPUT_H
#define SCANOUTPUT_H

#include <QByteArray>
#include <QString>
#include <QVector>

#include "plaintext.h"

struct ReceivedReply;

// How zelvo-scan writes the switches it heard. Each switch's texts come from
// anyone on the segment, so every format keeps them from acting on a
// terminal: the table escapes them for people, JSON escapes them by its own
// rules, and CSV keeps the exact texts for programs, but for an apostrophe
// in front of any that a spreadsheet would take for a formula.
namespace ScanOutput {

// A reply as listed: the window's five texts, and where it came from.
struct Row
{
    quint8 model = 0;
    QString cells[5]; // model name, IPv4, MAC, description, location: as the window shows them
    quint32 word1 = 0;
    quint32 word2 = 0;
    QString sender;    // the address the datagram came from
    quint16 senderPort = 0;
    QString interface; // the local interface it came in on; empty where unknown
};

// `interfaceName`: the name of the local interface it came in on, if known.
Row row(const ReceivedReply &received, const QString &interfaceName);

// Whether the terminal written to shows a character as itself (see
// Terminal::shows); where no terminal is written to, every one does.
using Shows = PlainText::Shows;

// The most columns the table gives one text; a longer one is cut, and ends
// in "...". On a narrower screen the description and the location give
// way, down to MinTextWidth each (or their header's width).
constexpr int MaxColumnWidth = 64;
constexpr int MinTextWidth = 12;

// Columns a terminal gives `text` (wide East Asian characters take two,
// combining marks none); `text` is assumed terminal-safe.
int displayWidth(const QString &text);

// An aligned table with a header line, every text terminal-safe (see
// PlainText::escaped) and at most MaxColumnWidth columns wide, and where
// `screenColumns` is given, its lines within them as far as MinTextWidth
// allows.
QString table(const QVector<Row> &rows, const Shows &shows = Shows(), int screenColumns = 0);

// One JSON object and its line end. Everything but printable ASCII is
// written as \uXXXX, so that the line is safe on any terminal, in any
// character set, and still parses to the exact texts.
QByteArray jsonLine(const Row &row);

// RFC 4180 with CRLF line ends: the header row, and one record per switch,
// with the exact texts, or, where `terminal` is given, the texts made
// terminal-safe for it. The columns are JSON's keys, in JSON's order. A
// text field that starts with "=", "+", "-", "@", a tab, a carriage return
// or an apostrophe gets an apostrophe in front, so that a spreadsheet shows
// it as text and runs no formula; numbers are written as they are.
QString csvHeader();
QString csvRecord(const Row &row, const Shows *terminal = nullptr);

} // namespace ScanOutput

#endif // SCANOUTPUT_H
