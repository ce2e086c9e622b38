// Credentials in server addresses, in every form libcurl takes them, never reach a message.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "text/credentials.h"

namespace ombrel {
namespace {

// The user and password libcurl's own URL parser finds in `address` (as CURLOPT_URL parses it,
// guessing the scheme), joined by ":"; empty when it finds none or refuses the address.
std::string credentials_libcurl_sees(const std::string& address) {
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (curl_url_set(url.get(), CURLUPART_URL, address.c_str(),
                   CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return {};
  }
  std::string found;
  for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD}) {
    char* text = nullptr;
    if (curl_url_get(url.get(), part, &text, 0) == CURLUE_OK && text != nullptr) {
      if (part == CURLUPART_PASSWORD) found += ":";
      found += text;
    }
    curl_free(text);
  }
  return found;
}

struct AddressForm {
  const char* name;
  std::string address;
  std::string shown;  // the address with its credentials removed
  std::string secret;
};

// Each row is an address libcurl takes credentials from (checked below against the linked
// libcurl), as it would appear in a failure text, the log and on a terminal.
const AddressForm FORMS[] = {
    {"scheme", "http://user:pw1@127.0.0.1:8080/macos/a?h=1",
     "http://***@127.0.0.1:8080/macos/a?h=1", "user:pw1"},
    {"upper_case_scheme", "HTTPS://user:pw2@h/", "HTTPS://***@h/", "user:pw2"},
    {"no_scheme", "user:pw3@127.0.0.1:8080/macos/a", "***@127.0.0.1:8080/macos/a", "user:pw3"},
    {"no_scheme_no_path", "user:pw4@h:81", "***@h:81", "user:pw4"},
    {"one_slash", "http:/user:pw5@h/", "http:/***@h/", "user:pw5"},
    {"three_slashes", "http:///user:pw6@h/", "http:///***@h/", "user:pw6"},
    {"no_slash", "http:user:pw7@h/", "***@h/", "http:user:pw7"},
    {"backslashes", "https:\\\\user:pw8@h/", "***@h/", "https:\\\\user:pw8"},
    {"quote_in_password", "http://user:p\"w9@h/", "http://***@h/", "user:p\"w9"},
    {"apostrophe_in_password", "http://user:p'w10@h/", "http://***@h/", "user:p'w10"},
    {"odd_characters", "http://user:p(!;&=$\\w11@h/", "http://***@h/", "user:p(!;&=$\\w11"},
    {"colon_in_password", "http://user:p:w12@h/", "http://***@h/", "user:p:w12"},
    {"encoded_at_in_password", "http://user:p%40w13@h/", "http://***@h/", "user:p%40w13"},
    {"user_alone", "http://user14@h/", "http://***@h/", "user14"},
    {"password_alone", "http://:pw15@h/", "http://***@h/", ":pw15"},
    {"query_after_host", "http://user:pw16@h?x=1", "http://***@h?x=1", "user:pw16"},
    {"fragment_after_host", "http://user:pw17@h#x", "http://***@h#x", "user:pw17"},
    {"ipv6_host", "http://user:pw18@[::1]:8080/", "http://***@[::1]:8080/", "user:pw18"},
};

void PrintTo(const AddressForm& row, std::ostream* out) {
  *out << row.name;
}

class CredentialForms : public ::testing::TestWithParam<AddressForm> {};

TEST_P(CredentialForms, AreRemovedWhereverTheAddressAppears) {
  const AddressForm& row = GetParam();
  ASSERT_EQ(credentials_libcurl_sees(row.address), row.secret) << "not a form libcurl takes";
  EXPECT_EQ(without_credentials(row.address), row.shown);
  // As the messages carry them: in brackets, after a word, twice, and at the end of a line.
  const std::string message = "download failed (" + row.address + "): HTTP status 401 for " +
                              row.address + "\n" + row.address;
  const std::string expected =
      "download failed (" + row.shown + "): HTTP status 401 for " + row.shown + "\n" + row.shown;
  EXPECT_EQ(without_credentials(message), expected);
}

INSTANTIATE_TEST_SUITE_P(Forms, CredentialForms, ::testing::ValuesIn(FORMS),
                         [](const auto& row) { return std::string(row.param.name); });

// libcurl refuses these, but an address can still be shown in a message as it was given.
TEST(WithoutCredentials, RemovesWhatLibcurlRefusesToo) {
  const struct {
    const char* text;
    const char* expected;
  } rows[] = {
      {"http://user:p@w@h/x", "http://***@h/x"},  // "@" in the password: up to the last "@"
      {"http://user:p w@h/x", "http://***@h/x"},  // a space in the password
  };
  for (const auto& row : rows) {
    EXPECT_EQ(credentials_libcurl_sees(row.text), "") << row.text;
    EXPECT_EQ(without_credentials(row.text), row.expected) << row.text;
  }
}

TEST(WithoutCredentials, LeavesTextsWithoutCredentialsAlone) {
  const char* rows[] = {
      "https://updates.example.com/launcher/ and mail@example.com",
      "path /a@b/c, no address",
      "https://h/a@b",  // an "@" in the path is not a user
      "cannot replace /game/ui/icon@2x.png: Permission denied",
      "download: ui/x:y@2x.png, 12 bytes",  // after a "/": a path
      "download: icon@2x.png, 12 bytes",    // no ":" before the "@" and no scheme
      "ends in https://",
      "a:b",
      "",
  };
  for (const char* text : rows) EXPECT_EQ(without_credentials(text), text);
}

}  // namespace
}  // namespace ombrel
