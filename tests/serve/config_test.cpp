// The configuration file and the command line that make the server's
// configuration, and what they refuse.
#include "tools/affiliate-serve/config/config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/affiliate-serve/command_line.h"
#include "tools/affiliate-serve/http/response_head.h"

namespace affiliate::serve {
namespace {

// Hands short configuration texts, ID lists and argument lists to the parsers, then checks the
// values that come out or the message that refuses them. ParseConfig reads a text into a Config,
// ParseOptions and BuildConfig make one from arguments, and ValidateConfig judges a finished
// Config as a whole. Parsing and validating are separate steps, so a Config filled in by hand can
// be validated too. The last test covers the header that names a download.
TEST(Config, ReadsSettingsAndProducts) {
  const std::string text =
      "# a comment\n"
      "listen = [::1]:9000\r\n"
      "threads = 2\n"
      "cache_control = public, max-age=60\n"
      "issued_ids = ids.txt\n"
      "header_timeout = 5\n"
      "max_connections_per_client = 3\n"
      "\n"
      "[product setup]\n"
      "path = files/setup.exe\n"
      "file_name = Setup 1.0.exe\n"
      "[product other]\n"
      "path = /srv/other.bin\n";
  Config config;
  std::string error;
  ASSERT_TRUE(ParseConfig(text, "/etc/serve", &config, &error)) << error;
  EXPECT_EQ(config.listen, "[::1]:9000");
  EXPECT_EQ(config.threads, 2u);
  EXPECT_EQ(config.cache_control, "public, max-age=60");
  // Relative paths are taken from the directory passed as the second argument, so ids.txt becomes
  // /etc/serve/ids.txt. An absolute path such as /srv/other.bin stays as written.
  EXPECT_EQ(config.issued_ids, "/etc/serve/ids.txt");
  EXPECT_EQ(config.limits.header_timeout, std::chrono::seconds(5));
  EXPECT_EQ(config.limits.max_connections_per_client, 3u);
  ASSERT_EQ(config.products.size(), 2u);
  EXPECT_EQ(config.products[0].name, "setup");
  EXPECT_EQ(config.products[0].path, "/etc/serve/files/setup.exe");
  EXPECT_EQ(config.products[0].file_name, "Setup 1.0.exe");
  EXPECT_EQ(config.products[1].path, "/srv/other.bin");
  EXPECT_TRUE(ValidateConfig(config, &error)) << error;
}

TEST(Config, NamesTheLineAndTheProblem) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"listen 1\n", "line 1: expected key = value"},
      {"= 1\n", "line 1: expected key = value"},
      {"\ncolour = red\n", "line 2: unknown setting \"colour\""},
      {"max_connections = 0\n", "line 1: max_connections takes a whole number from 1 to 1000000"},
      {"header_timeout = soon\n",
       "line 1: header_timeout takes a whole number of seconds from 1 to 3600, not \"soon\""},
      {"[product]\n", "line 1: expected [product NAME]"},
      {"[product a]\nsize = 1\n", "line 2: unknown product setting \"size\""},
      {"[product a]\npath = a\nlisten = 1.2.3.4:80\n",
       "line 3: \"listen\" is a global setting: global settings come before the first [product "
       "NAME]"},
      {"[product a]\nsend_timeout = 9\n", "line 2: \"send_timeout\" is a global setting"},
      {"listen = a:1\n# again\nlisten = b:2\n", "line 3: listen is set twice (first on line 1)"},
      {"[product a]\npath = x\npath = y\n", "line 3: path is set twice (first on line 2)"},
      {"cache_control =\n", "line 1: cache_control has no value"},
      {"cache_control = # nothing\n", "line 1: cache_control has no value"},
      {"[product a]\nfile_name =   \n", "line 2: file_name has no value"},
      {"trusted_proxies = 127.0.0.1, proxy.example\n", "line 1: trusted_proxies: "},
      {"trusted_proxies = 10.0.0.0/33\n", "line 1: trusted_proxies: "},
      {"forwarded_field = X-Real-IP\n",
       "line 1: forwarded_field takes X-Forwarded-For or Forwarded, not \"X-Real-IP\""},
  };
  for (const auto& c : cases) {
    // A fresh Config and error for each case, so that no earlier text can cause a refusal or leave
    // its message behind.
    Config config;
    std::string error;
    EXPECT_FALSE(ParseConfig(c.text, "", &config, &error)) << c.text;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Entries that end in "trusted_proxies: " leave the rest of the message open.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

TEST(Config, EachNumberIsTakenAtTheEndsOfItsRangeAndRefusedPastThem) {
  // Both ends are inclusive. For threads and shutdown_grace the lower end is 0, a value the other
  // settings refuse.
  const struct {
    const char* key;
    uint64_t min;
    uint64_t max;
  } ranges[] = {
      {"threads", 0, 1024},
      {"max_header_bytes", 256, 1048576},
      {"max_connections", 1, 1000000},
      {"max_connections_per_client", 1, 1000000},
      {"header_timeout", 1, 3600},
      {"idle_timeout", 1, 3600},
      {"send_timeout", 1, 3600},
      {"shutdown_grace", 0, 3600},
  };
  // Makes a one-line configuration and tells only whether it was accepted. The values themselves
  // are looked at after the loop.
  const auto parses = [](const std::string& key, const std::string& value) {
    Config config;
    std::string error;
    return ParseConfig(key + " = " + value + "\n", "", &config, &error);
  };
  for (const auto& range : ranges) {
    EXPECT_TRUE(parses(range.key, std::to_string(range.min))) << range.key;
    EXPECT_TRUE(parses(range.key, std::to_string(range.max))) << range.key;
    EXPECT_FALSE(parses(range.key, std::to_string(range.max + 1))) << range.key;
    // The bounds are unsigned: 0 - 1 would wrap to 18446744073709551615 and test a huge number
    // instead of one below the range. The check after this one uses 2^64 + 1, which would read as
    // 1 if it wrapped, a value that each setting but max_header_bytes accepts.
    if (range.min > 0) {
      EXPECT_FALSE(parses(range.key, std::to_string(range.min - 1))) << range.key;
    }
    // Past what any counter holds, and not a number at all.
    EXPECT_FALSE(parses(range.key, "18446744073709551617")) << range.key;
    EXPECT_FALSE(parses(range.key, "-1")) << range.key;
    EXPECT_FALSE(parses(range.key, "1.5")) << range.key;
  }
  Config config;
  std::string error;
  // Acceptance alone does not show that the number arrived, so two ends of ranges are read back
  // here as seconds.
  ASSERT_TRUE(ParseConfig("send_timeout = 3600\nshutdown_grace = 0\n", "", &config, &error));
  EXPECT_EQ(config.limits.send_timeout, std::chrono::seconds(3600));
  EXPECT_EQ(config.limits.shutdown_grace, std::chrono::seconds(0));
}

TEST(Config, ValuesAreTrimmedAndABlankThenHashStartsAComment) {
  // The text opens with the three bytes of a UTF-8 byte order mark, which must not become part of
  // the first key. The hash in setup#2.exe has no blank before it and stays in the path, while the
  // one after "Setup.exe" follows a tab and starts a comment.
  const std::string text =
      "\xEF\xBB\xBF"
      "listen = 127.0.0.1:8080\n"
      "  cache_control =\tpublic, max-age=60 # one minute\n"
      "[product setup]   # the main one\n"
      "path = /srv/setup#2.exe\n"
      "file_name = Setup.exe\t#\n";
  Config config;
  std::string error;
  ASSERT_TRUE(ParseConfig(text, "", &config, &error)) << error;
  EXPECT_EQ(config.listen, "127.0.0.1:8080");
  EXPECT_EQ(config.cache_control, "public, max-age=60");
  ASSERT_EQ(config.products.size(), 1u);
  EXPECT_EQ(config.products[0].name, "setup");
  EXPECT_EQ(config.products[0].path, "/srv/setup#2.exe");
  EXPECT_EQ(config.products[0].file_name, "Setup.exe");
}

TEST(Config, RefusesACacheControlThatCannotBeSent) {
  Config config;
  // With a valid product in place, cache_control is the one thing that changes between the
  // refusals and the acceptance below.
  config.products = {{"a", "/x", ""}};
  std::string error;
  // A line break inside the value would end the header early and turn "X-Evil: 1" into a header of
  // its own.
  for (const char* bad : {"", "public\r\nX-Evil: 1", "max-age=1\x01"}) {
    config.cache_control = bad;
    EXPECT_FALSE(ValidateConfig(config, &error)) << bad;
  }
  // A tab is a control character too, but one that a header value may contain, so it is accepted
  // where 0x01 is not.
  config.cache_control = "public,\tmax-age=60";
  EXPECT_TRUE(ValidateConfig(config, &error)) << error;
}

TEST(Config, ProductNamesAreNamesNeverPaths) {
  for (const char* name : {"setup", "Setup-2.0", "a_b.c"}) EXPECT_TRUE(IsValidProductName(name));
  // Besides separators and dot names, the list has an escape, a space and a non-ASCII letter: none
  // of them is decoded or cleaned up, the name is simply refused.
  for (const char* name : {"", ".", "..", ".hidden", "a/b", "a\\b", "a%2e", "a b", "caf\xc3\xa9"}) {
    EXPECT_FALSE(IsValidProductName(name)) << name;
  }
  // ValidateConfig has to apply the same name rule, and also sees what a single name cannot show,
  // such as two products both called "a".
  Config config;
  config.products = {{"a/b", "/x", ""}};
  std::string error;
  EXPECT_FALSE(ValidateConfig(config, &error));
  config.products = {{"a", "/x", ""}, {"a", "/y", ""}};
  EXPECT_FALSE(ValidateConfig(config, &error));
  EXPECT_EQ(error, "product \"a\" is named twice");
  config.products = {{"a", "/x/se\"tup.exe", ""}};
  EXPECT_FALSE(ValidateConfig(config, &error));
  // The products are put right again first, so that the listen value is all that is left to
  // refuse.
  config.products = {{"a", "/x", ""}};
  config.listen = "localhost";
  EXPECT_FALSE(ValidateConfig(config, &error));
}

TEST(Config, IssuedIdsAreTrimmedAndHeldToTheIdRules) {
  std::vector<std::string> ids;
  std::string error;
  // Blanks are cut at both ends of a line but kept inside, so "R 2" stays whole. Lines with
  // nothing else on them give no ID, and the last line needs no line break.
  ASSERT_TRUE(ParseIssuedIds("\xEF\xBB\xBFR-1\r\n\n  R 2\t\n \n123456789", &ids, &error)) << error;
  EXPECT_EQ(ids, (std::vector<std::string>{"R-1", "R 2", "123456789"}));
  ids.clear();
  EXPECT_FALSE(ParseIssuedIds("R-1\n\n 1234567890 \n", &ids, &error));
  EXPECT_EQ(error, "line 3: the ID is 10 bytes long; at most 9 fit a stamp");
  EXPECT_FALSE(ParseIssuedIds("R-1\nR\x1A\n", &ids, &error));
  EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
}

TEST(CommandLine, ProductsFromArgumentsJoinOrReplaceTheFilesOnes) {
  Options options;
  std::string error;
  ASSERT_TRUE(ParseOptions({"--listen", "0.0.0.0:80", "--product", "setup=/srv/a/setup.exe",
                            "--product", "b=/srv/b.bin", "--check"},
                           &options, &error))
      << error;
  EXPECT_TRUE(options.check);
  Config config;
  // No configuration file is named in the options, so the products here are exactly the two from
  // the arguments, in the order given.
  ASSERT_TRUE(BuildConfig(options, &config, &error)) << error;
  EXPECT_EQ(config.listen, "0.0.0.0:80");
  ASSERT_EQ(config.products.size(), 2u);
  EXPECT_EQ(config.products[0].path, "/srv/a/setup.exe");
  EXPECT_TRUE(config.products[0].file_name.empty());  // the path's last part, when served
  // Each list is wrong in its own way: a product without '=', a product without a name, an option
  // without its value, and an unknown option.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--product", "setup"},
                                              {"--product", "=x"},
                                              {"--listen"},
                                              {"--frobnicate"}}) {
    Options refused;
    EXPECT_FALSE(ParseOptions(bad, &refused, &error)) << bad[0];
  }
}

TEST(ResponseHead, ContentDispositionQuotesPlainNamesAndEncodesOthers) {
  EXPECT_EQ(ContentDisposition("setup.exe"), "attachment; filename=\"setup.exe\"");
  EXPECT_EQ(ContentDisposition("Setup 1.0.exe"), "attachment; filename=\"Setup 1.0.exe\"");
  // The letter é is two bytes in UTF-8. Each becomes an underscore in the plain filename, and
  // %C3%A9 in filename*, for clients that read the encoded form.
  EXPECT_EQ(ContentDisposition("caf\xc3\xa9.exe"),
            "attachment; filename=\"caf__.exe\"; filename*=UTF-8''caf%C3%A9.exe");
}

}  // namespace
}  // namespace affiliate::serve
