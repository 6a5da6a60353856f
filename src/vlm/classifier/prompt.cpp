/*
 * Holds the fixed classifier prompt and builds each request's text from it plus an optional folder
 * hint. The prompt is a raw string literal, turned into a QString on every call.
 */
#include "vlm/classifier/prompt.h"

namespace tavik::vlm {

namespace {

// Byte for byte what the answer parser and stored predictions of this version expect;
// 27 lines, no line feed after the last.
const char kPromptV5[] = R"PROMPT(RESPOND WITH A SINGLE JSON OBJECT. NOTHING ELSE. NO PROSE. NO MARKDOWN. NO CODE FENCES.

Schema (all keys REQUIRED, exact spelling, lower-case values where listed):
{
 "category": closest fit from these 13 (one short example each):
   "photo"     — casual snapshot, scene/object, no posed subject.
   "portrait"  — one person centered, e.g. class headshot.
   "group"     — two+ people posed, e.g. family lineup.
   "travel"    — landmark or trip scenery, e.g. foreign skyline.
   "event"     — dated occasion, e.g. wedding or birthday party.
   "card"      — short printed greeting or business card.
   "letter"    — multi-sentence note, handwritten or typed.
   "document"  — formal printed page, e.g. tax form or certificate.
   "id"        — government/membership ID, e.g. driver license.
   "art"       — drawing, painting, or illustration.
   "screenshot"— captured digital UI, e.g. phone home screen.
   "receipt"   — itemized purchase slip with totals.
   "other"     — none of the above fits. Use if unsure. No synonyms or new values.
 "sublabel":  string, <=20 chars, lowercase, hyphen-separated, e.g. "beach-vacation". May be "".
 "caption":   English, <=6 words, no trailing period.
 "date_guess":"YYYY-MM-DD" or "YYYY" if a year is visible; otherwise null. NOT "null".
 "ocr_text":  any visible printed/handwritten text verbatim, joined by " | ". "" if none.
 "orientation": integer, exactly one of 0, 90, 180, 270. Clockwise rotation needed to make the image upright.
 "confidence": float in [0,1].
}

If you cannot satisfy the schema, still emit the JSON with "category":"other" and "confidence":0.1.)PROMPT";

} // namespace

// Decoded as UTF-8 because the text holds non-ASCII dash characters, which a Latin-1 reading would
// garble.
QString ClassifierPrompt::prompt() { return QString::fromUtf8(kPromptV5); }

QString ClassifierPrompt::requestText(const std::optional<QString>& folderHint)
{
    QString text = prompt();
    // A missing or empty hint adds nothing. Otherwise one sentence follows a line feed, quoting
    // the folder exactly as given with no escaping, for example: found in folder: "2019 Rome".
    if (folderHint && !folderHint->isEmpty())
        text += QStringLiteral("\nThis file was found in folder: \"") + *folderHint
                + QStringLiteral("\". Use that as a hint for category and any time/place context, "
                                 "but trust what you see in the image first.");
    return text;
}

} // namespace tavik::vlm
