// The settings file's reader against QJsonDocument: whatever the bytes, both read the file
// or both set it aside, with the same values, and the fast path never gives values that
// QJsonDocument does not. An input starting with '#' is a recipe for a flat object (the
// rest of the input picks its members, texts, numbers and spaces, now and then an odd one
// or a damaged byte); one whose recipe picked nothing odd must take the fast path. Any
// other input is the file itself.
#include "system/settings_file.h"

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using Values = QMap<QString, QVariant>;

const QByteArray kCleanPieces[] = {
    "a", "Word ", "\\n", "\\r\\n", "\\t", "\\\"", "\\\\", "\\/", "\\b", "\\f", "\\u00e9", "\\u4E2D", "\\ud83d\\ude00",
    "\\u0000", "\\ufeff", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "\xef\xbf\xbf", "\x7f", "\xef\xbb\xbf",
};
const QByteArray kOddPieces[] = {
    "\\ud83d", "\\ude00", "\\ud83dx", "\\ud83d\\ud83d", "\xc3", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80",
    "\x01", "\x1f", "\\x", "\\u12", "\\U0041", QByteArray("\0", 1), "\"", "\\",
};
const QByteArray kIntegers[] = {"0", "7", "-3", "123456789", "1234567890", "2147483647", "-2147483648", "-0"};
const QByteArray kOddValues[] = {"2147483648", "-2147483649", "4294967296", "99999999999999999999", "01", "1.5",
                                 "2.0", "1e3", "1E400", "-1e-400", "-", "+1", ".5", "NaN", "[1, \"a\"]", "{\"x\": 1}",
                                 "[]", "{}", "tru", "\"open"};
const QByteArray kSpaces[] = {"", " ", "\n  ", "\t", "\r\n"};

class Recipe
{
public:
    Recipe(const std::uint8_t *data, std::size_t size)
        : m_at(data)
        , m_end(data + size)
    {
    }
    bool done() const { return m_at == m_end; }
    std::uint8_t next() { return m_at < m_end ? *m_at++ : 0; }
    template<std::size_t N>
    const QByteArray &pick(const QByteArray (&from)[N]) { return from[next() % N]; }
    // One byte in sixteen above 0xef asks for something odd.
    bool odd()
    {
        const bool yes = next() >= 0xf0;
        clean = clean && !yes;
        return yes;
    }

    bool clean = true;

private:
    const std::uint8_t *m_at;
    const std::uint8_t *m_end;
};

QByteArray cook(Recipe &recipe)
{
    QByteArray data = recipe.pick(kSpaces) + "{";
    QList<int> keys;
    for (int m = 0; !recipe.done() && recipe.next() % 8 != 0; ++m) {
        if (m > 0)
            data += recipe.pick(kSpaces) + ",";
        const int key = recipe.odd() ? recipe.next() % 3 : recipe.next();
        recipe.clean = recipe.clean && !keys.contains(key);
        keys.append(key);
        data += recipe.pick(kSpaces) + "\"k" + QByteArray::number(key) + "\"" + recipe.pick(kSpaces) + ":"
                + recipe.pick(kSpaces);
        switch (recipe.next() % 6) {
        case 0:
        case 1: {
            data += '"';
            for (int k = 0, count = recipe.next() % 8; k < count; ++k) {
                const QByteArray &piece = recipe.odd() ? recipe.pick(kOddPieces) : recipe.pick(kCleanPieces);
                // A text starting with U+FEFF goes to the general reader.
                recipe.clean = recipe.clean && !(k == 0 && (piece == "\xef\xbb\xbf" || piece == "\\ufeff"));
                data += piece;
            }
            data += '"';
            break;
        }
        case 2: data += recipe.next() % 3 == 0 ? "true" : recipe.next() % 2 ? "false" : "null"; break;
        case 3: data += recipe.odd() ? recipe.pick(kOddValues) : recipe.pick(kIntegers); break;
        default: {
            // A long text, its escape far from either end.
            const QByteArray run(1 + qsizetype(recipe.next()) * 37, 'x');
            data += "\"" + run + recipe.pick(kCleanPieces) + run + "\"";
            break;
        }
        }
    }
    data += recipe.pick(kSpaces) + "}" + recipe.pick(kSpaces);
    while (!recipe.done() && recipe.odd() && !data.isEmpty()) {
        const qsizetype at = qsizetype(recipe.next()) * data.size() / 256;
        switch (recipe.next() % 3) {
        case 0: data[at] = char(recipe.next()); break;
        case 1: data.remove(at, 1); break;
        default: data.insert(at, char(recipe.next())); break;
        }
    }
    return data;
}

bool sameValues(const Values &a, const Values &b)
{
    return a.keys() == b.keys()
           && std::equal(a.begin(), a.end(), b.begin(),
                         [](const QVariant &x, const QVariant &y) { return x.typeId() == y.typeId() && x == y; });
}

[[noreturn]] void fail(const char *what, const QByteArray &data)
{
    std::fprintf(stderr, "%s on %s\n", what, data.left(2000).toPercentEncoding().constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size)
{
    const bool cooked = size > 0 && bytes[0] == '#';
    Recipe recipe(bytes + 1, cooked ? size - 1 : 0);
    const QByteArray data = cooked ? cook(recipe) : QByteArray(reinterpret_cast<const char *>(bytes), qsizetype(size));

    Values general;
    const bool readable = readSettingsGeneral(data, general);
    if (!readable)
        general.clear();
    Values values;
    const bool read = readSettings(data, values);
    if (read != readable || (read && !sameValues(values, general)))
        fail("readSettings differs from QJsonDocument", data);
    const std::optional<Values> flat = readFlatSettings(data);
    if (flat && (!readable || !sameValues(*flat, general)))
        fail("the fast path differs from QJsonDocument", data);
    if (cooked && recipe.clean && !flat)
        fail("a flat object as this program writes it missed the fast path", data);
    return 0;
}
