#pragma once
// The PostgreSQL store's connection strings: libpq's "key=value key=value" form, one piece
// of which names the database. Such a string may carry a password (password=, or the user
// part of a URI), so no refusal repeats any of its text: it says which piece is wrong and
// which form is expected.
//
// The database is the one libpq connects to: libpq's own reading of the string (quotes and
// backslash escapes undone, the last of repeated keys), never a piece of it cut at spaces,
// which could be the inside of a quoted password or a name libpq does not use.
//
// Thread-safety: no state.
#include <string>

namespace Kestrova::ConnectionString {

// The database libpq connects to for `text`. Throws std::runtime_error "Error, poorly
// formed database connection string: ..." for a URI, an empty piece or one without "="
// before the first piece (split at single spaces) whose key is dbname, or a string libpq
// cannot read; "Error, must specify database name" when libpq reads no database, or an
// empty one, from the string.
std::string databaseName(const std::string& text);

// `text` as libpq reads it, every setting kept, with `database` in place of its database:
// for the connection that creates the user's database. Throws databaseName's "poorly
// formed" refusals; a string without a database is rewritten too.
std::string withDatabase(const std::string& text, const std::string& database);

}  // namespace Kestrova::ConnectionString
