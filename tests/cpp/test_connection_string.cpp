// The PostgreSQL store's connection strings: the database is the one libpq reads (quotes and
// escapes undone, the last of a repeated key), the Part's refusals stay, no refusal shows any
// of the string, and the string rewritten for another database keeps every other setting as
// libpq reads it.
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "db/connection_string.h"

namespace Kestrova {
namespace {

const std::string kPoorlyFormed = "Error, poorly formed database connection string: ";
const std::string kNoDatabase = "Error, must specify database name";

struct Case {
    std::string text;
    std::string expected;  // the database, or the start of the refusal
    bool refused;
};

// Every setting libpq reads from `text`, by keyword.
std::map<std::string, std::string> libpqReading(const std::string& text)
{
    char* error = nullptr;
    const std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)> options(PQconninfoParse(text.c_str(), &error),
                                                                                 PQconninfoFree);
    PQfreemem(error);
    std::map<std::string, std::string> settings;
    for (const PQconninfoOption* option = options.get(); option && option->keyword; ++option) {
        if (option->val) {
            settings[option->keyword] = option->val;
        }
    }
    return settings;
}

TEST(ConnectionString, TheDatabaseIsTheOneLibpqReadsAndRefusalsShowNoneOfTheString)
{
    const std::vector<Case> cases = {
        {"host=db user=app dbname=faces", "faces", false},
        // The strings: a quoted password holding " dbname=", a quoted name, a repeated key.
        {"password='zq7 dbname=leakq7x' dbname=kv_f7a", "kv_f7a", false},
        {"dbname='kv_f7b'", "kv_f7b", false},
        {"dbname=kv_f7c dbname=kv_f7d", "kv_f7d", false},
        {"dbname=Faces dbname=faces", "faces", false},
        {"dbname=faces dbname=Faces", "Faces", false},  // the caller's lowercase rule refuses it
        // Pieces after the first dbname piece are libpq's to read.
        {"dbname=faces  host=db", "faces", false},
        {"dbname=x password='top secret' dbname=faces", "faces", false},
        {"dbname='my faces'", "my faces", false},
        {"dbname=my\\ faces", "my faces", false},
        {"user=app\tdbname=faces", "faces", false},
        // The "dbname=" piece is inside the password (an escaped space): libpq reads no
        // database, and would connect to the user's.
        {"password=top\\ dbname=faces", kNoDatabase, true},
        {"host=db dbname=", kNoDatabase, true},
        {"host=db dbname=''", kNoDatabase, true},
        {"host=db user=app", kNoDatabase, true},
        // The Part's refusals, up to the first dbname piece.
        {"host=db  dbname=faces", kPoorlyFormed + "piece 2 of 3 is empty", true},
        {"host=db secret dbname=faces", kPoorlyFormed + "piece 2 of 3 has no \"=\"", true},
        {"password='top secret' dbname=faces", kPoorlyFormed + "piece 2 of 3 has no \"=\"", true},
        {"dbname=faces password='top secret", kPoorlyFormed + "libpq cannot read its keys, values or quotes", true},
        {"dbname=faces password=top secret", kPoorlyFormed + "libpq cannot read its keys, values or quotes", true},
        {"postgresql://app:secret@db/faces", kPoorlyFormed + "a URI is not accepted", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (!c.refused) {
            EXPECT_EQ(ConnectionString::databaseName(c.text), c.expected);
            EXPECT_EQ(ConnectionString::databaseName(c.text), libpqReading(c.text).at("dbname"));
            continue;
        }
        try {
            const std::string name = ConnectionString::databaseName(c.text);
            ADD_FAILURE() << "accepted, naming " << name;
        } catch (const std::runtime_error& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind(c.expected, 0), 0u) << message;
            EXPECT_EQ(message.find("secret"), std::string::npos) << message;
            EXPECT_EQ(message.find("top"), std::string::npos) << message;
        }
    }
}

TEST(ConnectionString, ARewriteForAnotherDatabaseKeepsEveryOtherSettingAsLibpqReadsIt)
{
    const std::vector<std::string> texts = {
        "host=db port=5432 user=app password=secret dbname=faces",
        // Appending " dbname=template1" here would make it part of the password.
        "dbname=faces password=ends\\",
        "dbname=faces password='it\\'s a \\\\ b' sslmode=disable",
        "dbname=faces\tapplication_name='two words'",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::string rewritten = ConnectionString::withDatabase(text, "template1");
        std::map<std::string, std::string> expected = libpqReading(text);
        expected["dbname"] = "template1";
        EXPECT_EQ(libpqReading(rewritten), expected);
        EXPECT_EQ(ConnectionString::databaseName(rewritten), "template1");
    }
    EXPECT_EQ(libpqReading(ConnectionString::withDatabase("dbname=faces", "it's \\ odd")).at("dbname"), "it's \\ odd");
}

}  // namespace
}  // namespace Kestrova
