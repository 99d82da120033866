/*
 * Shared unit test helpers: hex conversion, random unit vectors, and a lookup of the first
 * early-stopping plan. Two scoped guards restore an environment variable or remove a temporary
 * directory when they leave scope, and writeFile writes bytes or text to disk.
 */
#include "test_support.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "types/recognition_models.h"

namespace Kestrova::TestSupport {

// Scans kRecognitionModels in order and returns the first plan whose stops() is true. Tests that
// need early stopping fail loudly with logic_error if no model has one.
const EarlyStopping& earlyStoppingPlan()
{
    for (const RecognitionModelEntry& model : kRecognitionModels) {
        if (model.earlyStopping.stops()) {
            return model.earlyStopping;
        }
    }
    throw std::logic_error("no recognition model stops its search early");
}

// Two hex digits make each byte, so "0aff" gives {0x0a, 0xff}. An odd length is rejected before
// parsing.
std::vector<uint8_t> fromHex(const std::string& hex)
{
    if (hex.size() % 2 != 0) {
        throw std::invalid_argument("odd hex length");
    }
    std::vector<uint8_t> bytes(hex.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
    return bytes;
}

std::string toHex(const uint8_t* bytes, std::size_t size)
{
    std::string text;
    // Holds two hex digits and snprintf's terminating NUL.
    char pair[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

// Draws each slot from a standard normal distribution, then divides by the square root of the sum
// of squares so the vector has length 1.
std::vector<float> unitVector(std::mt19937& rng, std::size_t n)
{
    std::normal_distribution<float> normal;
    std::vector<float> v(n);
    float norm = 0.0f;
    for (float& x : v) {
        x = normal(rng);
        norm += x * x;
    }
    for (float& x : v) {
        x /= std::sqrt(norm);
    }
    return v;
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : m_name(std::move(name))
{
    // The previous value is saved before it is changed, so the destructor can restore it.
    if (const char* previous = std::getenv(m_name.c_str())) {
        m_previous = previous;
    }
    if (value) {
        setenv(m_name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(m_name.c_str());
    }
}

// A variable that was unset before is unset again, not left empty.
ScopedEnv::~ScopedEnv()
{
    if (m_previous) {
        setenv(m_name.c_str(), m_previous->c_str(), 1);
    } else {
        unsetenv(m_name.c_str());
    }
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kvsdk_test_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer in place, so the pattern becomes the created path.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary directory");
    }
    m_path = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Checking the stream after the write catches both a failed open and a failed write.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

void writeFile(const std::string& path, const std::string& text)
{
    writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace Kestrova::TestSupport
