#pragma once
// The built-in user guide: a small document of sections made of numbered steps, bullets, notes
// and key tables, each a string with inline emphasis (**bold**, *italic*).
#include <QString>
#include <QUuid>

#include <utility>
#include <variant>
#include <vector>

namespace tn::ui {

struct HelpStep {
    QString text;
};
struct HelpBullet {
    QString text;
};
struct HelpNote {
    QString text;
};
struct HelpKeys {
    std::vector<std::pair<QString, QString>> rows; // key combination, action
};
using HelpItem = std::variant<HelpStep, HelpBullet, HelpNote, HelpKeys>;

struct HelpSection {
    QUuid id; // fresh each time the document is built; only tells sections apart
    QString title;
    std::vector<HelpItem> items;
};

struct HelpDoc {
    QString title;
    QString lead;
    std::vector<HelpSection> sections;
};

struct HelpContent {
    // The guide in the interface language, built anew on every call.
    static HelpDoc doc();
};

// Inline emphasis to rich text: **bold** and *italic* (an opening marker followed by a
// non-space, a closing one preceded by a non-space), everything else escaped and shown as
// written, whitespace kept. An unmatched marker is shown literally.
QString md(const QString& text);

// The step number of each item of the section (1, 2, … counting steps only), 0 for others.
std::vector<int> stepNumbers(const HelpSection& section);

// A key combination split at spaces; separators ("/", "…", "–") are plain text, not caps.
struct KeyToken {
    QString text;
    bool isCap;
};
std::vector<KeyToken> keyTokens(const QString& keys);

} // namespace tn::ui
