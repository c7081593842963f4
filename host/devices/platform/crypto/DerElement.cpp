// SPDX-License-Identifier: MIT
#include "host/devices/platform/crypto/DerElement.h"

#include <openssl/asn1.h>

namespace hostdxe::crypto {

// Lets OpenSSL decode the tag and length, then cuts views out of Bytes without copying, so the
// element must not outlive them; bytes after the element are ignored.
std::optional<DerElement> ReadElement(std::span<const std::uint8_t> Bytes) {
  if (Bytes.empty()) {
    return std::nullopt;
  }
  const unsigned char *Cursor = Bytes.data();
  long Length = 0;
  int Tag = 0, Class = 0;
  int Flags = ASN1_get_object(&Cursor, &Length, &Tag, &Class, static_cast<long>(Bytes.size()));
  if ((Flags & 0x80) != 0 || Flags == 0x21) { // error, or indefinite length
    return std::nullopt;
  }
  std::size_t HeaderSize = static_cast<std::size_t>(Cursor - Bytes.data());
  if (Length < 0 || static_cast<std::size_t>(Length) > Bytes.size() - HeaderSize) {
    return std::nullopt;
  }
  // For 30 03 02 01 05 the header is 2 bytes, so Content has 3 and Whole all 5.
  DerElement Element;
  Element.Tag = Tag;
  Element.Content = Bytes.subspan(HeaderSize, static_cast<std::size_t>(Length));
  Element.Whole = Bytes.subspan(0, HeaderSize + static_cast<std::size_t>(Length));
  return Element;
}

} // namespace hostdxe::crypto
