#pragma once
// The JSON text of get_collection_identities: one member per identity, in byte order, each
// an array of that identity's UUIDs, indented by two spaces per level.
//
// Stored identities are bytes. Valid UTF-8 is written as it is; every other byte becomes
// the escape of the lone surrogate U+DC80..U+DCFF that Python's 'surrogateescape' error
// handler gives it, so the text never fails to decode, no two identities share a member,
// and each member name equals the identity the other calls return.
#include <string>
#include <unordered_map>

namespace Kestrova {

std::string identitiesJson(const std::unordered_multimap<std::string, std::string>& identities);

}  // namespace Kestrova
