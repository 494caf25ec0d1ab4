/*
 * Checks which TLS and login settings news_server_setting accepts, what it takes from them and
 * what it says about the others. The first table pairs usable configurations with the mode and
 * login flag they give, the last pairs unusable ones with their message. Messages are compared
 * whole, so a change of wording in the code needs the same change here.
 */
#include "nntp/news_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Written in upper case with colons, as fingerprint_format returns it, because a test parses it
// and compares the formatted result with this text.
const std::string kFingerprint =
    "1D:54:5A:31:F2:56:63:86:0C:D0:13:11:62:E0:44:E5:FB:21:C4:D1:2A:EE:FC:54:04:1D:61:20:57:A8:7D:67";

TEST(NewsServerSetting, UsableSecuritySettings) {
  struct Case {
    ConfigList config;
    TlsMode tls;
    bool plain_login;
  };
  // A key without a value counts as "no", and of two tls entries the first one wins. Values match
  // in any mix of case.
  const Case cases[] = {
      {{}, TlsMode::kNone, false},
      {{{"tls", "no"}}, TlsMode::kNone, false},
      {{{"tls", std::nullopt}}, TlsMode::kNone, false},
      {{{"tls", "yes"}}, TlsMode::kImplicit, false},
      {{{"tls", "YES"}}, TlsMode::kImplicit, false},
      {{{"tls", "StartTLS"}}, TlsMode::kStartTls, false},
      {{{"tls", "starttls"}, {"tls", "no"}}, TlsMode::kStartTls, false},
      {{{"authplain", "yes"}, {"authfile", "auth"}}, TlsMode::kNone, true},
      {{{"authplain", "No"}}, TlsMode::kNone, false},
  };
  for (const Case& c : cases) {
    NewsServerSetting setting = news_server_setting(c.config, kDefaultTimeoutSeconds);
    EXPECT_EQ(setting.problem, "") << c.config.size();
    EXPECT_EQ(setting.security.tls, c.tls) << c.config.size();
    EXPECT_EQ(setting.security.plain_login, c.plain_login) << c.config.size();
  }
}

TEST(NewsServerSetting, FilesAndFingerprintAreTaken) {
  // The time-out comes in as an argument, so the 7 must arrive unchanged although no key of this
  // configuration names it.
  NewsServerSetting setting =
      news_server_setting({{"newsserver", "news.example.org"}, {"tls", "yes"},
                           {"tlscafile", "/etc/kelvo/ca.pem"}, {"tlsfingerprint", kFingerprint},
                           {"authfile", "/etc/kelvo/passwd.nntp"}},
                          7);
  EXPECT_EQ(setting.problem, "");
  EXPECT_EQ(setting.timeout_seconds, 7);
  ASSERT_TRUE(setting.host);
  EXPECT_EQ(setting.host->text, "news.example.org");
  EXPECT_EQ(setting.security.ca_file, "/etc/kelvo/ca.pem");
  EXPECT_EQ(setting.security.authfile, "/etc/kelvo/passwd.nntp");
  // Stops the test here when there is no fingerprint, as the next line reads through the optional.
  ASSERT_TRUE(setting.security.fingerprint);
  EXPECT_EQ(fingerprint_format(*setting.security.fingerprint), kFingerprint);
}

TEST(NewsServerSetting, UnusableSecuritySettings) {
  struct Case {
    ConfigList config;
    std::string problem;
  };
  // "implicit" resembles the enum name but is not a value of the key. "AB:CD" is two bytes where
  // SHA-256 has 32. The last two cases give the same message, since a missing tls and "no" both
  // mean no TLS.
  const Case cases[] = {
      {{{"tls", "maybe"}}, "kelvo.cfg: tls is \"maybe\"; it takes no, yes or starttls.\n"},
      {{{"tls", "implicit"}}, "kelvo.cfg: tls is \"implicit\"; it takes no, yes or starttls.\n"},
      {{{"authplain", "1"}}, "kelvo.cfg: authplain is \"1\"; it takes yes or no.\n"},
      {{{"tls", "yes"}, {"tlsfingerprint", "AB:CD"}},
       "kelvo.cfg: tlsfingerprint is \"AB:CD\"; it takes a SHA-256 fingerprint as openssl x509 "
       "-fingerprint -sha256 prints it.\n"},
      {{{"tlscafile", "ca.pem"}},
       "kelvo.cfg: tlscafile and tlsfingerprint are for TLS, and tls is no; set tls yes or "
       "starttls.\n"},
      {{{"tls", "no"}, {"tlsfingerprint", kFingerprint}},
       "kelvo.cfg: tlscafile and tlsfingerprint are for TLS, and tls is no; set tls yes or "
       "starttls.\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(news_server_setting(c.config, kDefaultTimeoutSeconds).problem, c.problem);
}

}  // namespace
