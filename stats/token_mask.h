#pragma once
// The user's token identifies the user to the vendor's services; it never
// reaches the log in the clear.

#include <string>
#include <string_view>

// "ab…" form of a token: its first two characters (letters, digits, "-" and
// "_" only; others show as "*"), then one "*" per further
// character up to eight, then its length, e.g. "ab******(32)". Tokens of up
// to four characters show no character at all: "****(4)". Empty stays empty.
std::string MaskToken(std::string_view token);

// `text` with the string value of every "token_id" and "new_token_id" member
// masked, whether or not the whole text is valid JSON. Used on every
// response text that goes to the log.
std::string RedactTokens(std::string_view text);
