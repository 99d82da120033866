#pragma once
// The PostgreSQL store's connection strings: libpq's "key=value key=value" form, one piece
// of which names the database. Such a string may carry a password (password=, or the user
// part of a URI), so no refusal repeats any of its text: it says which piece is wrong and
// which form is expected.
//
// Thread-safety: no state.
#include <string>

namespace Kestrova::ConnectionString {

// The value of the first dbname piece. Throws std::runtime_error "Error, poorly formed
// database connection string: ..." for a URI, an empty piece or one without "=" before the
// dbname piece, or a string libpq cannot read; "Error, must specify database name" when no
// piece is a dbname.
std::string databaseName(const std::string& text);

}  // namespace Kestrova::ConnectionString
