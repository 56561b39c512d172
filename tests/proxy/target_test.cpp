// What a request target becomes upstream: the path and query joined to the base unchanged, and
// nothing that could move the request (and its credentials) to another host.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "server/proxy/proxy_request.hpp"

namespace nuvex::server::proxy {
namespace {

// An empty `path_and_query` means that the target must be refused.
struct TargetCase {
  const char* target;
  std::optional<std::string> path_and_query;
};

class PathAndQuery : public testing::TestWithParam<TargetCase> {};

// The comparison is exact, so decoding an escape, dropping an empty query piece or merging slashes
// would fail it.
TEST_P(PathAndQuery, IsTakenAsReceived) {
  EXPECT_EQ(path_and_query_of(GetParam().target), GetParam().path_and_query);
}

// An absolute target loses its scheme and authority, and becomes "/" when no path is left.
// "//other.example/x" begins with a slash and stays a path. Targets that begin with neither a
// slash nor a scheme are refused, and so is one with a fragment.
INSTANTIATE_TEST_SUITE_P(Targets, PathAndQuery,
                         testing::Values(TargetCase{"/library/tracks?limit=5", "/library/tracks?limit=5"},
                                         TargetCase{"/a%20b/?q=x%2Fy&&z=", "/a%20b/?q=x%2Fy&&z="},
                                         TargetCase{"//other.example/x", "//other.example/x"},
                                         TargetCase{"http://127.0.0.1:17600/x?y=1", "/x?y=1"},
                                         TargetCase{"http://127.0.0.1:17600", "/"},
                                         TargetCase{"@other.example/x", std::nullopt},
                                         TargetCase{"other.example", std::nullopt},
                                         TargetCase{"*", std::nullopt}, TargetCase{"/x#part", std::nullopt}));

// An empty `url` means that the join must be refused.
struct JoinCase {
  const char* base;
  const char* path_and_query;
  std::optional<std::string> url;
};

class JoinToBase : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinToBase, StaysOnTheBase) {
  EXPECT_EQ(join_to_base(GetParam().base, GetParam().path_and_query), GetParam().url);
}

// Plain joining would let "@other.example/x" turn the base's host and port into user info and make
// other.example the host; ".other.example/x" would likewise run on from the authority. Both must
// yield nothing. After a complete authority, "//other.example/x" is only a path. A base with a
// path keeps it: "/api" and "/" give "/api/".
INSTANTIATE_TEST_SUITE_P(
    Bases, JoinToBase,
    testing::Values(JoinCase{"https://music.nuvex.lan:8443", "/library/tracks?limit=5",
                             "https://music.nuvex.lan:8443/library/tracks?limit=5"},
                    JoinCase{"https://cloud.example/api", "/library/tracks?limit=5",
                             "https://cloud.example/api/library/tracks?limit=5"},
                    JoinCase{"https://cloud.example/api", "/", "https://cloud.example/api/"},
                    JoinCase{"https://music.nuvex.lan:8443", "//other.example/x",
                             "https://music.nuvex.lan:8443//other.example/x"},
                    JoinCase{"https://music.nuvex.lan:8443", "@other.example/x", std::nullopt},
                    JoinCase{"https://music.nuvex.lan:8443", ".other.example/x", std::nullopt},
                    JoinCase{"not a url", "/x", std::nullopt}));

}  // namespace
}  // namespace nuvex::server::proxy
