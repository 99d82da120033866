#include "db/connection_string.h"

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <string_view>

#include <libpq-fe.h>

namespace Kestrova::ConnectionString {
namespace {

constexpr std::string_view kDatabaseKey = "dbname";
constexpr std::string_view kPoorlyFormed = "Error, poorly formed database connection string: ";
constexpr std::string_view kExpectedForm =
    " (expected key=value pieces separated by single spaces, one of them dbname=<database>, such as "
    "\"host=localhost user=app dbname=faces\"; the string is not shown, as it may hold a password)";
// The prefixes by which libpq takes a string for a URI.
constexpr std::array<std::string_view, 2> kUriPrefixes = {"postgresql://", "postgres://"};

[[noreturn]] void refuse(const std::string& what)
{
    throw std::runtime_error(std::string(kPoorlyFormed) + what + std::string(kExpectedForm));
}

struct ConninfoFree {
    void operator()(PQconninfoOption* options) const noexcept { PQconninfoFree(options); }
};
struct PqFree {
    void operator()(char* text) const noexcept { PQfreemem(text); }
};
using Reading = std::unique_ptr<PQconninfoOption, ConninfoFree>;

// The form checks that come before libpq's reading: a URI, and an empty piece or a piece
// without "=" up to the first piece whose key is dbname (pieces after it are left to libpq,
// which may read them as the rest of a quoted value).
void checkPieces(const std::string& text)
{
    if (std::any_of(kUriPrefixes.begin(), kUriPrefixes.end(),
                    [&](std::string_view prefix) { return text.compare(0, prefix.size(), prefix) == 0; })) {
        refuse("a URI is not accepted");
    }
    const std::size_t pieces = static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ')) + 1;
    std::size_t start = 0;
    for (std::size_t piece = 1; piece <= pieces; ++piece) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        const std::string_view current = std::string_view(text).substr(start, end - start);
        const std::size_t equals = current.find('=');
        if (equals == std::string_view::npos) {
            refuse("piece " + std::to_string(piece) + " of " + std::to_string(pieces) +
                   (current.empty() ? " is empty" : " has no \"=\""));
        }
        if (current.substr(0, equals) == kDatabaseKey) {
            return;
        }
        start = end + 1;
    }
}

// libpq's own reading of the whole string: every key it knows, with the value it connects
// with (quotes and backslash escapes undone, the last of a repeated key), or null where the
// string sets none. Its error message is not used: it may quote a word of a password.
Reading read(const std::string& text)
{
    checkPieces(text);
    char* rawError = nullptr;
    Reading options(PQconninfoParse(text.c_str(), &rawError));
    const std::unique_ptr<char, PqFree> error(rawError);
    if (!options) {
        refuse("libpq cannot read its keys, values or quotes");
    }
    return options;
}

// A value as libpq reads it back: single-quoted, with backslash before "\\" and "'".
void appendSetting(std::string& out, std::string_view keyword, std::string_view value)
{
    if (!out.empty()) {
        out += ' ';
    }
    out.append(keyword).append("='");
    for (const char c : value) {
        if (c == '\\' || c == '\'') {
            out += '\\';
        }
        out += c;
    }
    out += '\'';
}

}  // namespace

std::string databaseName(const std::string& text)
{
    const Reading options = read(text);
    for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
        if (std::string_view(option->keyword) == kDatabaseKey && option->val != nullptr && *option->val != '\0') {
            return option->val;
        }
    }
    // libpq would connect to a database named after the user (or PGDATABASE's): the store
    // creates none it was not named.
    throw std::runtime_error("Error, must specify database name");
}

std::string withDatabase(const std::string& text, const std::string& database)
{
    const Reading options = read(text);
    // The database first: the string then passes databaseName's checks of the pieces before it.
    std::string out;
    appendSetting(out, kDatabaseKey, database);
    for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
        if (option->val != nullptr && std::string_view(option->keyword) != kDatabaseKey) {
            appendSetting(out, option->keyword, option->val);
        }
    }
    return out;
}

}  // namespace Kestrova::ConnectionString
