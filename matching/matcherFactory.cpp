/*
 * Hands out the process-wide gallery and refuses callers whose storage or search settings differ
 * from those the gallery was built with. getInstance builds the gallery on the first call and
 * returns it afterwards. differingSettings then names each differing setting, and any difference
 * throws.
 */
#include "matching/matcherFactory.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "matching/cppmatcher.h"

namespace Kestrova {
namespace {

// The settings the gallery took from the SDK that created it and that decide how it stores
// and searches, named as in Python, where `caller` differs from them.
std::string differingSettings(const ConfigurationOptions& gallery, const ConfigurationOptions& caller)
{
    std::string names;
    // Joins names with commas: when only dbms and fr_model differ the result is "dbms, fr_model".
    const auto add = [&names](const char* name) { names += names.empty() ? name : std::string(", ") + name; };
    if (caller.dbms != gallery.dbms) {
        add("dbms");
    }
    const EncryptDatabase& galleryEncryption = gallery.encrypt_database;
    const EncryptDatabase& callerEncryption = caller.encrypt_database;
    // When the flags differ only the flag is reported; keys are compared only when both sides
    // encrypt.
    if (callerEncryption.enable_encryption != galleryEncryption.enable_encryption) {
        add("encrypt_database.enable_encryption");
    } else if (galleryEncryption.enable_encryption && callerEncryption.key != galleryEncryption.key) {
        add("encrypt_database.key");
    }
    if (caller.fr_vector_compression != gallery.fr_vector_compression) {
        add("fr_vector_compression");
    }
    if (caller.fr_model != gallery.fr_model) {
        add("fr_model");
    }
    return names;
}

}  // namespace

Matcher* MatcherFactory::getMatcher(const ConfigurationOptions& options, std::shared_ptr<spdlog::logger> logger)
{
    // The first caller's options become the gallery's, so its own check always finds no
    // difference.
    Matcher* matcher = CppMatcher::getInstance(options, std::move(logger));
    const std::string differences = differingSettings(matcher->getOptions(), options);
    if (!differences.empty()) {
        throw std::runtime_error(
            "Collection calls need the options the process's gallery was created with; this SDK differs in: " +
            differences);
    }
    return matcher;
}

}  // namespace Kestrova
