// Damaged copies of the archives the build packs, loaded through the model loader in child
// processes: description bytes flipped (ciphertext bits flip the same plaintext bits), members
// cut, swapped or taken from another archive. Each load must fail with the load error or load
// and run its first inference; a crash, hang or other error fails the test. Fixed seed and a
// bounded count; KVSDK_ARCHIVE_FUZZ_CASES (per archive) and KVSDK_ARCHIVE_FUZZ_SEED run longer
// searches locally.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "util/archive.h"
#include "vision/network_catalog.h"
#include "vision/network_loader.h"

namespace Kestrova {
namespace {

using TestSupport::TempDir;

constexpr const char* kLoadError = "There was an error loading the model file into memory";
constexpr int kDefaultCasesPerArchive = 24;
constexpr unsigned kDefaultSeed = 20261214;
constexpr unsigned kChildSeconds = 60;  // a hang counts as a failure
constexpr std::size_t kHeaderBytes = 40;  // the model member header before the body
constexpr int kCleanExit = 0;
constexpr int kOtherError = 3;

using Member = std::pair<std::string, std::vector<uint8_t>>;

struct Network {
    std::string description;
    std::string weights;
    const NetworkEntry* entry;
};

struct PackedArchive {
    std::string name;
    std::vector<Member> members;
    std::vector<Network> networks;
};

std::vector<Network> networksOf(const std::string& archive)
{
    std::vector<Network> networks;
    for (const NetworkEntry& entry : networkCatalog()) {
        if (entry.archive == archive) {
            networks.push_back({entry.descriptionMember, entry.weightsMember, &entry});
        }
    }
    return networks;
}

std::vector<PackedArchive> packedArchives()
{
    std::vector<PackedArchive> archives;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(KVSDK_MODELS_OUTPUT_DIR), closedir);
    if (!dir) {
        return archives;
    }
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name.size() < 4 || name.substr(name.size() - 4) != ".enc") {
            continue;
        }
        const Util::Archive::ArchiveExtractor extractor(std::string(KVSDK_MODELS_OUTPUT_DIR) + "/" + name);
        PackedArchive archive{name, {}, networksOf(name)};
        for (const Network& network : archive.networks) {
            for (const std::string& member : {network.description, network.weights}) {
                const uint8_t* data = extractor.getArchiveData(member);
                archive.members.emplace_back(member, std::vector<uint8_t>(data, data + extractor.getArchiveSize(member)));
            }
        }
        archives.push_back(std::move(archive));
    }
    std::sort(archives.begin(), archives.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return archives;
}

// A plain ustar archive of `members`, written with libarchive.
void writeArchive(const std::string& path, const std::vector<Member>& members)
{
    const std::unique_ptr<archive, int (*)(archive*)> out(archive_write_new(), archive_write_free);
    ASSERT_EQ(archive_write_set_format_ustar(out.get()), ARCHIVE_OK);
    ASSERT_EQ(archive_write_open_filename(out.get(), path.c_str()), ARCHIVE_OK);
    for (const auto& [name, bytes] : members) {
        const std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), name.c_str());
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        ASSERT_EQ(archive_write_header(out.get(), entry.get()), ARCHIVE_OK);
        ASSERT_EQ(archive_write_data(out.get(), bytes.data(), bytes.size()), static_cast<la_ssize_t>(bytes.size()));
    }
    ASSERT_EQ(archive_write_close(out.get()), ARCHIVE_OK);
}

// Loads every network of the archive and runs it once on its first input shape, extracting
// every output. Returns the child's exit code.
int loadAndRun(const std::string& dir, const PackedArchive& packed)
{
    try {
        const ModelArchive archive(dir, packed.name, "download.sh");
        for (const Network& network : packed.networks) {
            const LoadedNetwork loaded(archive, *network.entry, 1);
            const ncnn::Net& net = loaded.net();
            const NetworkInput* input = &network.entry->input;
            const BlobShape& shape = input->shapes.front();
            ncnn::Mat fed = shape.dims == 1 ? ncnn::Mat(shape.w) : ncnn::Mat(shape.w, shape.h, shape.c);
            fed.fill(0.5f);
            {
                ncnn::Extractor extractor = net.create_extractor();
                extractor.input(input->blob.c_str(), fed);
                for (const char* output : net.output_names()) {
                    ncnn::Mat result;
                    extractor.extract(output, result);
                }
            }
        }
    } catch (const std::runtime_error& e) {
        return std::string(e.what()) == kLoadError ? kCleanExit : kOtherError;
    }
    return kCleanExit;
}

// Runs one damaged archive in a child; empty when it ended cleanly, else what happened.
std::string outcomeOf(const TempDir& dir, const PackedArchive& damaged)
{
    writeArchive(dir.file(damaged.name), damaged.members);
    const pid_t child = fork();
    if (child == 0) {
        alarm(kChildSeconds);
        _exit(loadAndRun(dir.path(), damaged));
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) {
        return "signal " + std::to_string(WTERMSIG(status));
    }
    return WEXITSTATUS(status) == kCleanExit ? "" : "exit " + std::to_string(WEXITSTATUS(status));
}

template <typename Archive>
auto& memberBytes(Archive& archive, const std::string& name)
{
    for (auto& [memberName, bytes] : archive.members) {
        if (memberName == name) {
            return bytes;
        }
    }
    throw std::logic_error("no member " + name);
}

unsigned environmentValue(const char* name, unsigned fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr ? static_cast<unsigned>(std::strtoul(value, nullptr, 10)) : fallback;
}

struct Damage {
    std::string what;
    PackedArchive archive;
};

// One to three bytes of one description body changed (a single bit or a whole byte).
Damage flippedDescription(const PackedArchive& original, std::mt19937& random)
{
    Damage damage{"", original};
    const Network& network = original.networks[random() % original.networks.size()];
    std::vector<uint8_t>& bytes = memberBytes(damage.archive, network.description);
    const int changes = 1 + static_cast<int>(random() % 3);
    damage.what = network.description;
    for (int i = 0; i < changes; ++i) {
        const std::size_t at = kHeaderBytes + random() % (bytes.size() - kHeaderBytes);
        const auto mask = static_cast<uint8_t>(random() % 2 == 0 ? 1u << (random() % 8) : 1 + random() % 255);
        bytes[at] ^= mask;
        damage.what += " byte " + std::to_string(at) + " ^" + std::to_string(mask);
    }
    return damage;
}

// The member's body cut to `size` bytes, its enciphered span (the whole body as the build
// packs it) cut with it, so that it decrypts to the first bytes of the original body.
void cutBody(std::vector<uint8_t>& member, std::size_t size)
{
    constexpr std::size_t kSpanLengthAt = 16;
    const auto spanLength = static_cast<uint32_t>(size);
    member.resize(kHeaderBytes + size);
    std::memcpy(member.data() + kSpanLengthAt, &spanLength, sizeof spanLength);
}

// Whole-member damage, each passed to `run` as made: a member cut short, a network's members
// swapped, weights from another archive.
template <typename Run>
void forEachMemberDamage(const std::vector<PackedArchive>& archives, std::mt19937& random, Run run)
{
    for (const PackedArchive& original : archives) {
        for (const Network& network : original.networks) {
            for (const std::string& member : {network.description, network.weights}) {
                Damage cut{original.name + " " + member + " cut", original};
                cutBody(memberBytes(cut.archive, member), random() % (memberBytes(original, member).size() - kHeaderBytes));
                cut.what += " to " + std::to_string(memberBytes(cut.archive, member).size());
                run(cut);
            }
            Damage swapped{original.name + " " + network.description + " swapped with its weights", original};
            std::swap(memberBytes(swapped.archive, network.description), memberBytes(swapped.archive, network.weights));
            run(swapped);
            for (const PackedArchive& other : archives) {
                if (other.name != original.name) {
                    Damage foreign{original.name + " " + network.weights + " from " + other.name, original};
                    memberBytes(foreign.archive, network.weights) = memberBytes(other, other.networks.front().weights);
                    run(foreign);
                }
            }
        }
    }
}

TEST(ArchiveFuzz, DamagedPackedArchivesNeverCrash)
{
    const std::vector<PackedArchive> archives = packedArchives();
    ASSERT_FALSE(archives.empty()) << "no packed archives in " << KVSDK_MODELS_OUTPUT_DIR;
    const unsigned casesPerArchive = environmentValue("KVSDK_ARCHIVE_FUZZ_CASES", kDefaultCasesPerArchive);
    std::mt19937 random(environmentValue("KVSDK_ARCHIVE_FUZZ_SEED", kDefaultSeed));
    const TempDir dir;
    int cases = 0;
    int failures = 0;
    const auto run = [&](const Damage& damage) {
        ++cases;
        const std::string outcome = outcomeOf(dir, damage.archive);
        if (!outcome.empty()) {
            ++failures;
            ADD_FAILURE() << damage.what << ": " << outcome;
        }
    };
    forEachMemberDamage(archives, random, run);
    for (const PackedArchive& archive : archives) {
        for (unsigned i = 0; i < casesPerArchive; ++i) {
            Damage damage = flippedDescription(archive, random);
            damage.what = archive.name + " " + damage.what;
            run(damage);
        }
    }
    std::cout << "damaged archives: " << cases << ", failures: " << failures << "\n";
}

}  // namespace
}  // namespace Kestrova
