// Every text item of the QML module that shows a bound value draws it as plain text: Qt's
// default AutoText lays out anything that looks like markup as rich text, so a caption or
// file name holding "<img src=...>" would fetch from the network and "<b>" would draw bold.
// The check reads the module's files as they ship (from the resources), finds every Text
// and Label, and every control that draws its own text, and looks at their bindings.
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <vector>

namespace tavik {
namespace {

struct Token {
    enum Kind { Word, String, Punct, Newline } kind;
    QString text;
    int line;
};

// A small QML tokenizer: words, string literals (the three quote kinds), punctuation;
// comments are dropped and line ends kept, since they end a binding.
std::vector<Token> tokenize(const QString& source)
{
    std::vector<Token> tokens;
    int line = 1;
    for (qsizetype i = 0; i < source.size();) {
        const QChar c = source[i];
        if (c == u'\n') {
            tokens.push_back({ Token::Newline, {}, line++ });
            ++i;
        } else if (c.isSpace()) {
            ++i;
        } else if (source.mid(i, 2) == u"//") {
            while (i < source.size() && source[i] != u'\n')
                ++i;
        } else if (source.mid(i, 2) == u"/*") {
            const qsizetype end = source.indexOf(u"*/", i + 2);
            const qsizetype stop = end < 0 ? source.size() : end + 2;
            line += int(source.mid(i, stop - i).count(u'\n'));
            i = stop;
        } else if (c == u'"' || c == u'\'' || c == u'`') {
            qsizetype j = i + 1;
            while (j < source.size() && source[j] != c) {
                if (source[j] == u'\\')
                    ++j;
                ++j;
            }
            tokens.push_back({ Token::String, source.mid(i, j + 1 - i), line });
            line += int(source.mid(i, j + 1 - i).count(u'\n'));
            i = j + 1;
        } else if (c.isLetterOrNumber() || c == u'_' || c == u'$') {
            qsizetype j = i;
            while (j < source.size() && (source[j].isLetterOrNumber() || source[j] == u'_' || source[j] == u'$'))
                ++j;
            tokens.push_back({ Token::Word, source.mid(i, j - i), line });
            i = j;
        } else {
            tokens.push_back({ Token::Punct, QString(c), line });
            ++i;
        }
    }
    return tokens;
}

// One object declaration ("Text { ... }") with the values of its own bindings.
struct QmlObject {
    QString type;
    int line = 0;
    std::map<QString, QString> bindings; // name -> value tokens joined by spaces
};

bool isTypeName(const Token& token)
{
    return token.kind == Token::Word && token.text[0].isUpper();
}

// A line end inside an expression continues it when the line ends in, or the next starts
// with, an operator.
bool continues(const Token& before, const Token& after)
{
    static const QString operators = QStringLiteral("+-*/%?:&|=<>!,.([");
    const bool trailing = before.kind == Token::Punct && operators.contains(before.text);
    const bool leading
        = after.kind == Token::Punct && operators.contains(after.text) && after.text != u"(" && after.text != u"[";
    return trailing || leading;
}

// Reads the value of the binding whose first token is at `start`: up to a ';', the end of
// the object, or a line end that does not continue the expression, at bracket depth 0.
QString bindingValue(const std::vector<Token>& tokens, size_t start)
{
    QStringList parts;
    int depth = 0;
    for (size_t i = start; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (depth == 0 && (t.text == u";" || t.text == u"}"))
            break;
        if (t.kind == Token::Newline) {
            if (depth == 0) {
                size_t next = i + 1;
                while (next < tokens.size() && tokens[next].kind == Token::Newline)
                    ++next;
                if (parts.isEmpty() || next >= tokens.size() || !continues(tokens[i - 1], tokens[next]))
                    break;
            }
            continue;
        }
        if (t.text == u"(" || t.text == u"[" || t.text == u"{")
            ++depth;
        else if (t.text == u")" || t.text == u"]" || t.text == u"}")
            --depth;
        parts << t.text;
    }
    return parts.join(u' ');
}

// Every object declaration of a file with its direct bindings. A '{' after a type name
// opens an object (except after "enum"); any other '{' is a group or a script block.
std::vector<QmlObject> objectsOf(const QString& source)
{
    const std::vector<Token> tokens = tokenize(source);
    std::vector<QmlObject> objects;
    std::vector<int> frames; // index into objects, or -1 for another brace
    bool statementStart = false;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.text == u"{" && t.kind == Token::Punct) {
            const bool object = i > 0 && isTypeName(tokens[i - 1]) && !(i > 1 && tokens[i - 2].text == u"enum");
            if (object) {
                objects.push_back({ tokens[i - 1].text, tokens[i - 1].line, {} });
                frames.push_back(int(objects.size()) - 1);
            } else {
                frames.push_back(-1);
            }
            statementStart = object;
            continue;
        }
        if (t.text == u"}" && t.kind == Token::Punct) {
            if (!frames.empty())
                frames.pop_back();
            statementStart = !frames.empty() && frames.back() >= 0;
            continue;
        }
        const bool inObject = !frames.empty() && frames.back() >= 0;
        if (t.kind == Token::Newline || t.text == u";") {
            statementStart = inObject;
            continue;
        }
        if (inObject && statementStart && t.kind == Token::Word && i + 1 < tokens.size() && tokens[i + 1].text == u":")
            objects[size_t(frames.back())].bindings[t.text] = bindingValue(tokens, i + 2);
        statementStart = false;
    }
    return objects;
}

// A value that is a fixed text: one string literal, maybe inside qsTr().
bool isFixedText(const QString& value)
{
    static const QRegularExpression literal(QStringLiteral(R"(^(qsTr \( )?("[^"]*"|'[^']*')( \))?$)"));
    return literal.match(value).hasMatch();
}

bool isPlain(const QmlObject& object)
{
    const auto format = object.bindings.find(QStringLiteral("textFormat"));
    return format != object.bindings.end() && format->second.endsWith(u"PlainText");
}

// How a type draws its `text` (or `title`): as a text item itself (Text, Label), or as a
// control whose default content draws it with Qt's automatic format unless the control
// is given a content item of its own. `plainInRoot` is set for the module's own types
// whose root already draws plain text.
struct TextKind {
    bool item = false;
    bool plainInRoot = false;
};
using TextTypes = std::map<QString, TextKind>;

TextTypes qtTextTypes()
{
    TextTypes types = { { QStringLiteral("Text"), { true, false } }, { QStringLiteral("Label"), { true, false } } };
    for (const char* control : { "Button", "ToolButton", "CheckBox", "Switch", "RadioButton", "TabButton", "MenuItem",
             "Menu", "ItemDelegate", "ToolTip", "Dialog", "GroupBox", "DelayButton", "RoundButton" })
        types[QString::fromLatin1(control)] = { false, false };
    return types;
}

// A control draws `text` in its content item, a dialog's `title` in its header and a group
// box's in its label; a control that sets that part draws it as the part says.
bool drawsPlain(const QmlObject& object, const TextKind& kind, const QString& property = QStringLiteral("text"))
{
    if (kind.plainInRoot)
        return true;
    if (kind.item)
        return isPlain(object);
    const QString part = property == u"text" ? QStringLiteral("contentItem")
        : object.type == u"GroupBox"         ? QStringLiteral("label")
                                             : QStringLiteral("header");
    return object.bindings.contains(part);
}

// Adds the module's types whose root is a text item or a text control (by file name, as
// QML names them), until a pass adds nothing more.
void addModuleTypes(TextTypes& types, const std::map<QString, std::vector<QmlObject>>& files)
{
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [name, objects] : files) {
            if (objects.empty() || types.contains(name))
                continue;
            const auto base = types.find(objects.front().type);
            if (base == types.end())
                continue;
            types[name] = { base->second.item, drawsPlain(objects.front(), base->second) };
            grew = true;
        }
    }
}

// What a file draws without plain text: "file:line Type text: value".
QStringList markupTexts(const QString& file, const std::vector<QmlObject>& objects, const TextTypes& types)
{
    QStringList found;
    for (const QmlObject& object : objects) {
        const auto kind = types.find(object.type);
        if (kind == types.end())
            continue;
        for (const QString& name : { QStringLiteral("text"), QStringLiteral("title") }) {
            const auto value = object.bindings.find(name);
            if (value == object.bindings.end() || isFixedText(value->second) || drawsPlain(object, kind->second, name))
                continue;
            found << QStringLiteral("%1:%2 %3 %4: %5").arg(file).arg(object.line).arg(object.type, name, value->second);
        }
    }
    return found;
}

TEST(QmlPlainText, ScannerFindsBoundTextsWithoutPlainFormat)
{
    const QString source = QStringLiteral(R"(
        import QtQuick
        Item {
            enum Mode { A, B }
            Text { text: "Fixed"; color: "white" }
            Text { text: qsTr("Fixed too") }
            Text {
                id: name
                text: model.fileName
            }
            Text {
                text: row.caption
                textFormat: Text.PlainText
            }
            Label { text: "a " +
                    person.name }
            Text {
                text: busy
                      ? "Working"
                      : "Done"
            }
            Text { font.pixelSize: 3; text: { return row.path } }
            Button { text: person.name }
            Button {
                text: person.name
                contentItem: Text { text: parent.text; textFormat: Text.PlainText }
            }
            MenuItem { text: "Quit" }
            Dialog {
                title: person.name
                contentItem: Text { text: "Fixed" }
            }
            Dialog {
                title: person.name
                header: Label { text: parent.title; textFormat: Text.PlainText }
            }
        })");
    const QStringList found = markupTexts(QStringLiteral("Probe.qml"), objectsOf(source), qtTextTypes());
    const QStringList expected = {
        QStringLiteral("Probe.qml:7 Text text: model . fileName"),
        QStringLiteral("Probe.qml:15 Label text: \"a \" + person . name"),
        QStringLiteral("Probe.qml:17 Text text: busy ? \"Working\" : \"Done\""),
        QStringLiteral("Probe.qml:22 Text text: { return row . path }"),
        QStringLiteral("Probe.qml:23 Button text: person . name"),
        QStringLiteral("Probe.qml:29 Dialog title: person . name"),
    };
    EXPECT_EQ(found, expected);
}

// Controls whose bound text is one of the presenters' own fixed labels, never a value from
// the library: these keep the style's own content. Entries are "File Type property".
const std::set<QString> fixedLabels = {
    QStringLiteral("JobCard Button text"),
    QStringLiteral("PipelineScreen ToolButton text"),
    QStringLiteral("StartFreshAlert Dialog title"),
    QStringLiteral("StartFreshAlert Button text"),
};

// "File:line Type property: value" -> "File Type property"
QString fixedLabelKey(const QString& entry)
{
    return QStringLiteral("%1 %2 %3")
        .arg(entry.section(u' ', 0, 0).section(u':', 0, 0), entry.section(u' ', 1, 1),
            entry.section(u' ', 2, 2).chopped(1));
}

TEST(QmlPlainText, EveryBoundTextOfTheModuleIsPlain)
{
    std::map<QString, std::vector<QmlObject>> files;
    QDirIterator it(QStringLiteral(":/Tavik"), { QStringLiteral("*.qml") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        files[QFileInfo(path).completeBaseName()] = objectsOf(QString::fromUtf8(file.readAll()));
    }
    ASSERT_GT(files.size(), 50U);
    TextTypes types = qtTextTypes();
    addModuleTypes(types, files);
    EXPECT_TRUE(types.contains(QStringLiteral("SymbolIcon")) && types[QStringLiteral("SymbolIcon")].plainInRoot);

    QStringList found;
    for (const auto& [name, objects] : files)
        for (const QString& entry : markupTexts(name, objects, types))
            if (!fixedLabels.contains(fixedLabelKey(entry)))
                found << entry;
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

} // namespace
} // namespace tavik
