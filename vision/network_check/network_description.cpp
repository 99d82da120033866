/*
 * Parses the text form of an ncnn network description into layers, blob names and per-layer
 * parameters, following ncnn's own scanning rules for names and values. parseDescription checks
 * the characters, the magic line and the two counts, then reads each layer line in turn.
 * parseParam turns each key=value token into a ParamValue of raw 32-bit words through parseInt,
 * isFloatToken and ncnnFloat. LayerParams stores these by id and returns them as ints or floats by
 * reinterpreting the bits, while onlyThese checks the stored ids against a layer's table.
 */
#include "vision/network_check/network_description.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <unordered_map>

namespace Kestrova {
namespace {

// The first line must hold this token and nothing else.
constexpr const char* kMagic = "7767517";
constexpr int kMaxParamId = 32;             // ncnn's NCNN_MAX_PARAM_COUNT
// Such an id maps to kArrayIdBase minus the id, so -23303 becomes 3.
constexpr int kArrayIdBase = -23300;        // ids at or below this carry an old-style array
constexpr int kMaxCount = 1 << 16;          // layers, blobs or array elements: far beyond any real network
constexpr std::size_t kMaxName = 255;       // ncnn scans names with %255s
constexpr std::size_t kMaxValueChars = 15;  // and each value with %15[^,\n ]

template <typename T>
T fromBits(uint32_t bits)
{
    // Parameters are kept as raw words; reading one as int or float only reinterprets its bits.
    static_assert(sizeof(T) == sizeof bits, "ncnn stores parameters as 32-bit words");
    T value;
    // memcpy reinterprets the bits without breaking the aliasing rules a pointer cast would.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool parseInt(const std::string& token, int& value)
{
    // Only an optional leading minus and decimal digits are accepted: "-12" passes, while "+5",
    // "-" and an empty token fail.
    std::size_t digits = token.size();
    if (!token.empty() && token[0] == '-') {
        --digits;
    }
    if (digits == 0 || token.size() > kMaxValueChars ||
        token.find_first_not_of("0123456789", token.size() - digits) != std::string::npos) {
        return false;
    }
    errno = 0;
    const long parsed = std::strtol(token.c_str(), nullptr, 10);
    // The explicit bounds matter where long is 64 bits, since strtol then accepts values beyond
    // int.
    if (errno != 0 || parsed < INT32_MIN || parsed > INT32_MAX) {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

// ncnn's own float reading (not strtod): its digits accumulate in 32-bit unsigned integers,
// so the value of a long mantissa wraps exactly as ncnn computes it.
float ncnnFloat(const char* p)
{
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') {
        ++p;
    }
    // Example: "1.25e3" gives whole 1, then fraction 25 over pow10 100, then a scale of 1000, so
    // 1250.
    unsigned int whole = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        whole = whole * 10 + static_cast<unsigned int>(*p - '0');
    }
    double value = whole;
    if (*p == '.') {
        ++p;
        unsigned int pow10 = 1;
        unsigned int fraction = 0;
        for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
            fraction = fraction * 10 + static_cast<unsigned int>(*p - '0');
            pow10 *= 10;
        }
        value += fraction / static_cast<double>(pow10);
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        const bool up = *p != '-';
        if (*p == '+' || *p == '-') {
            ++p;
        }
        unsigned int exponent = 0;
        for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
            exponent = exponent * 10 + static_cast<unsigned int>(*p - '0');
        }
        // Stops once the scale is infinite (it stays so), where ncnn loops on.
        double scale = 1.0;
        // Eight powers at a time first, then single ones: exponent 10 multiplies by 1e8 once, then
        // by 10 twice.
        for (; exponent >= 8 && std::isfinite(scale); exponent -= 8) {
            scale *= 1e8;
        }
        for (; exponent > 0 && std::isfinite(scale); --exponent) {
            scale *= 10.0;
        }
        // A negative exponent divides, so an infinite scale yields zero.
        value = up ? value * scale : value / scale;
    }
    // The value is built in double and rounded to float only here.
    return negative ? static_cast<float>(-value) : static_cast<float>(value);
}

// A float as ncnn writes one: sign, digits with a point or an exponent (ncnn takes any value
// holding '.' or 'e' for a float).
bool isFloatToken(const std::string& token)
{
    // An empty token fails the search for '.', 'e' or 'E', so token[0] below is always in range.
    if (token.size() > kMaxValueChars || token.find_first_of(".eE") == std::string::npos) {
        return false;
    }
    std::size_t i = token[0] == '-' || token[0] == '+' ? 1 : 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < token.size() && std::isdigit(static_cast<unsigned char>(token[i]))) {
            ++i;
        }
        return i - start;
    };
    std::size_t mantissa = digits();
    if (i < token.size() && token[i] == '.') {
        ++i;
        mantissa += digits();
    }
    // At least one mantissa digit is needed on either side of the point: ".5" and "1." pass, while
    // "e5" and "." fail.
    if (mantissa == 0) {
        return false;
    }
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < token.size() && (token[i] == '-' || token[i] == '+')) {
            ++i;
        }
        // An exponent mark needs digits, so "1e" and "1e-" fail.
        if (digits() == 0) {
            return false;
        }
    }
    // Any trailing character, such as the f in "1.5f", refuses the token.
    return i == token.size();
}

// One value's 32-bit pattern as ncnn stores it: an int, or a float when the text holds one.
bool valueBits(const std::string& token, uint32_t& bits)
{
    int integer = 0;
    // Integers are tried first, so "3" stores integer bits, and only forms such as "3.0" or "3e0"
    // store float bits.
    if (parseInt(token, integer)) {
        std::memcpy(&bits, &integer, sizeof bits);
        return true;
    }
    if (isFloatToken(token)) {
        const float real = ncnnFloat(token.c_str());
        std::memcpy(&bits, &real, sizeof bits);
        return true;
    }
    return false;
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Empty pieces are kept: "1,,2" gives three parts, and an empty text gives one empty part, so
    // the result is never empty.
    for (std::size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

// key=value, the key an id below ncnn's table size or an old-style array id ("-23303=2,1,2":
// the element count, then exactly that many elements). New-style arrays and strings are not
// used by the SDK's networks and are refused.
bool parseParam(const std::string& token, LayerParams& params)
{
    const auto equals = token.find('=');
    int id = 0;
    if (equals == std::string::npos || !parseInt(token.substr(0, equals), id)) {
        return false;
    }
    const std::vector<std::string> values = split(token.substr(equals + 1), ',');
    ParamValue value;
    // Example: key -23303 gives id -23300 - (-23303) = 3.
    value.isArray = id <= kArrayIdBase;
    if (value.isArray) {
        id = kArrayIdBase - id;
        int length = 0;
        // values.front() exists because split never returns an empty list. The count must equal
        // the number of elements after it, so "2,1,2" passes and "2,1" fails.
        if (!parseInt(values.front(), length) || length < 0 || length > kMaxCount ||
            static_cast<std::size_t>(length) + 1 != values.size()) {
            return false;
        }
    } else if (values.size() != 1) {
        return false;
    }
    // Checked after the mapping, so arrays and scalars share one id range; negative ids above the
    // base fail here.
    if (id < 0 || id >= kMaxParamId) {
        return false;
    }
    // Array elements start after the count; an empty element fails valueBits.
    for (std::size_t i = value.isArray ? 1 : 0; i < values.size(); ++i) {
        uint32_t bits = 0;
        if (!valueBits(values[i], bits)) {
            return false;
        }
        value.bits.push_back(bits);
    }
    // A second token with the same id refuses the line.
    return params.add(id, std::move(value));
}

// Only printable ASCII, spaces and line ends: ncnn's scanner treats tabs and other bytes
// differently inside values and names.
bool hasOnlyPlainCharacters(const char* text)
{
    for (const char* p = text; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        // A carriage return passes only before a newline or at the very end of the text.
        const bool lineEnd = c == '\n' || (c == '\r' && (p[1] == '\n' || p[1] == '\0'));
        if (!lineEnd && (c < 0x20 || c > 0x7e)) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> lineTokens(const std::string& line)
{
    std::vector<std::string> tokens;
    std::istringstream stream(line);
    std::string token;
    // Splits on any whitespace, which after hasOnlyPlainCharacters means spaces and line ends.
    while (stream >> token) {
        tokens.push_back(token);
    }
    return tokens;
}

bool parseCount(const std::string& token, int& count)
{
    // Counts run from 1 to kMaxCount, so zero layers or blobs are refused.
    return parseInt(token, count) && count > 0 && count <= kMaxCount;
}

}  // namespace

bool LayerParams::add(int id, ParamValue value)
{
    // emplace keeps the first value for an id and returns false for a duplicate.
    return m_values.emplace(id, std::move(value)).second;
}

template <typename T>
T LayerParams::scalar(int id, T fallback) const
{
    // A missing id gives the fallback; a scalar always holds exactly one word, as parseParam
    // stores it.
    const auto it = m_values.find(id);
    if (it == m_values.end()) {
        return fallback;
    }
    // An array asked for as a scalar reads as zero in ncnn.
    return it->second.isArray ? T{} : fromBits<T>(it->second.bits.front());
}

template <typename T>
std::vector<T> LayerParams::array(int id) const
{
    std::vector<T> values;
    const auto it = m_values.find(id);
    // Missing ids and scalars both give an empty vector.
    if (it != m_values.end() && it->second.isArray) {
        values.reserve(it->second.bits.size());
        for (const uint32_t bits : it->second.bits) {
            values.push_back(fromBits<T>(bits));
        }
    }
    return values;
}

int LayerParams::integer(int id, int fallback) const
{
    // T is deduced from the fallback's type, so this reads the bits as int.
    return scalar(id, fallback);
}

float LayerParams::real(int id, float fallback) const
{
    return scalar(id, fallback);
}

std::vector<int> LayerParams::integers(int id) const
{
    return array<int>(id);
}

std::vector<float> LayerParams::reals(int id) const
{
    return array<float>(id);
}

bool LayerParams::onlyThese(const std::map<int, bool>& allowedIsArray) const
{
    // Every stored id must be listed with the same array flag; listed ids the layer leaves out are
    // accepted.
    for (const auto& [id, value] : m_values) {
        const auto allowed = allowedIsArray.find(id);
        if (allowed == allowedIsArray.end() || allowed->second != value.isArray) {
            return false;
        }
    }
    return true;
}

std::optional<NetworkDescription> parseDescription(const char* text)
{
    // The whole text is checked before any line is read.
    if (!hasOnlyPlainCharacters(text)) {
        return std::nullopt;
    }
    std::istringstream lines(text);
    std::string line;
    // The first line must hold only the magic token, with surrounding whitespace allowed.
    if (!std::getline(lines, line) || lineTokens(line) != std::vector<std::string>{kMagic}) {
        return std::nullopt;
    }
    int layerCount = 0;
    int blobCount = 0;
    if (!std::getline(lines, line)) {
        return std::nullopt;
    }
    const std::vector<std::string> counts = lineTokens(line);
    if (counts.size() != 2 || !parseCount(counts[0], layerCount) || !parseCount(counts[1], blobCount)) {
        return std::nullopt;
    }
    NetworkDescription network;
    // Maps each blob name to its index in blobNames; consumed marks blobs already used as a
    // bottom.
    std::unordered_map<std::string, int> blobIndex;
    std::vector<bool> consumed;
    while (std::getline(lines, line)) {
        const std::vector<std::string> tokens = lineTokens(line);
        // Blank lines are skipped and do not count as layers.
        if (tokens.empty()) {
            continue;
        }
        int bottoms = 0;
        int tops = 0;
        // A layer past the declared count is refused. The token count must cover the type, the
        // name, both counts and every blob name before any of them is indexed.
        if (network.layers.size() == static_cast<std::size_t>(layerCount) || tokens.size() < 4 ||
            tokens[0].size() > kMaxName || tokens[1].size() > kMaxName || !parseInt(tokens[2], bottoms) ||
            !parseInt(tokens[3], tops) || bottoms < 0 || tops < 0 || bottoms > blobCount || tops > blobCount ||
            tokens.size() < 4 + static_cast<std::size_t>(bottoms) + static_cast<std::size_t>(tops)) {
            return std::nullopt;
        }
        LayerDescription layer;
        layer.type = tokens[0];
        layer.name = tokens[1];
        for (int i = 0; i < bottoms; ++i) {
            const auto it = blobIndex.find(tokens[4 + i]);
            // A bottom must name a top from an earlier line, since this line's tops are added
            // later, and no blob may feed more than one layer.
            if (it == blobIndex.end() || consumed[it->second]) {
                return std::nullopt;
            }
            consumed[it->second] = true;
            layer.bottoms.push_back(it->second);
        }
        for (int i = 0; i < tops; ++i) {
            const std::string& name = tokens[4 + bottoms + i];
            // Top names must be new and must not push the blob total past the declared count; each
            // gets the next index in order.
            if (name.size() > kMaxName || network.blobNames.size() == static_cast<std::size_t>(blobCount) ||
                !blobIndex.emplace(name, static_cast<int>(network.blobNames.size())).second) {
                return std::nullopt;
            }
            layer.tops.push_back(static_cast<int>(network.blobNames.size()));
            network.blobNames.push_back(name);
            consumed.push_back(false);
        }
        // The remaining tokens are parameters; any bad one refuses the whole file.
        for (std::size_t i = 4 + bottoms + tops; i < tokens.size(); ++i) {
            if (!parseParam(tokens[i], layer.params)) {
                return std::nullopt;
            }
        }
        network.layers.push_back(std::move(layer));
    }
    // Both counts must be met exactly, so a file with too few layers or blobs is refused too.
    if (network.layers.size() != static_cast<std::size_t>(layerCount) ||
        network.blobNames.size() != static_cast<std::size_t>(blobCount)) {
        return std::nullopt;
    }
    return network;
}

}  // namespace Kestrova
