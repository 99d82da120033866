#pragma once
// Small helpers shared by the unit tests.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "types/early_stopping.h"

namespace Kestrova::TestSupport {

std::vector<uint8_t> fromHex(const std::string& hex);
std::string toHex(const uint8_t* bytes, std::size_t size);
// A random vector of n floats scaled to unit length.
std::vector<float> unitVector(std::mt19937& rng, std::size_t n);
// The plan of the first recognition model whose compressed search stops early.
const EarlyStopping& earlyStoppingPlan();

// Sets (or, with no value, unsets) an environment variable for one scope and restores the
// previous value afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_previous;
};

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
void writeFile(const std::string& path, const std::string& text);

}  // namespace Kestrova::TestSupport
