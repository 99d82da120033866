#include "db/connection_string.h"

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <string_view>

#include <libpq-fe.h>

namespace Kestrova::ConnectionString {
namespace {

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

// libpq's own reading of the whole string, pieces after dbname included. Its message is
// not used: it may quote a word of a password.
bool libpqReads(const std::string& text)
{
    char* rawError = nullptr;
    const std::unique_ptr<PQconninfoOption, ConninfoFree> options(PQconninfoParse(text.c_str(), &rawError));
    const std::unique_ptr<char, PqFree> error(rawError);
    return options != nullptr;
}

}  // namespace

std::string databaseName(const std::string& text)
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
        if (current.substr(0, equals) == "dbname") {
            if (!libpqReads(text)) {
                refuse("libpq cannot read its keys, values or quotes");
            }
            return std::string(current.substr(equals + 1));
        }
        start = end + 1;
    }
    throw std::runtime_error("Error, must specify database name");
}

}  // namespace Kestrova::ConnectionString
