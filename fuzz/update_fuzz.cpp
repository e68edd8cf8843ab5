// Any bytes through the strict reader of the update service's answer, and through the parts of
// the interpretation that take outside text: release notes and the download-address test.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"
#include "shell/update/update.h"
#include "shell/update/web_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto envelope = kestrova::read_envelope(body);
  if (envelope.ok()) {
    (void)kestrova::serialize_update_check_result(kestrova::interpret("1.0.6", *envelope));
  }
  // Strings inside a JSON answer are valid UTF-8; feed the text helpers the same.
  const std::string text = kestrova::to_utf8_lossy(body);
  (void)kestrova::convert_release_notes(text);
  if (auto url = kestrova::parse_web_address(text); url.ok()) {
    (void)kestrova::web_address_href(*url);
  }
  return 0;
}
