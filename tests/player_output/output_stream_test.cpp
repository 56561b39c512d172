// Which device open_output_stream opens for a name, and what it reports when it cannot.
#include <gtest/gtest.h>

#include "player/output/null_backend.hpp"
#include "player/output/output_stream.hpp"

namespace {

using nuvex::output::NullBackend;

// Checks open_output_stream and output_device_names against a NullBackend, which can be told to
// refuse its listing or the opening of one device. Each row of the case table sets up the backend
// and the requested name, then states the outcome: a set opened means the call must succeed on
// that device, an unset one means it must fail with the text in error. Two plain tests cover the
// listing and the closing of the device.
struct OpenCase {
  const char* what;
  std::string name;
  bool listing_fails;
  std::optional<std::string> failing_device;  // this device fails to open
  std::optional<std::string> opened;          // the device opened ("" = default), or none
  std::string error;
};

class OpenOutputStream : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenOutputStream, PicksTheDeviceByItsExactName) {
  const OpenCase& c = GetParam();
  NullBackend backend({"Alpha", "Beta", "beta"});
  backend.set_listing_fails(c.listing_fails);
  // The failing device "" still counts as set, so the default device can be made to fail too.
  if (c.failing_device) backend.fail_open(*c.failing_device, "device is busy");
  const auto opened = nuvex::output::open_output_stream(backend, c.name);
  if (c.opened) {
    ASSERT_TRUE(opened.ok()) << opened.error();
    ASSERT_TRUE(backend.last_device());
    EXPECT_EQ(backend.last_device()->name(), *c.opened);
    EXPECT_TRUE(backend.last_device()->is_open());
  } else {
    EXPECT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), c.error);
    // With "Beta" failing, the default would still open, so a silent fallback would show here as a
    // count of 1.
    EXPECT_EQ(backend.open_count(), 0U) << "no fallback after a failed open";
  }
}

// "Beta" is listed before "beta", so a match that ignored case would open the wrong one in
// case_matters.
INSTANTIATE_TEST_SUITE_P(
    Names, OpenOutputStream,
    ::testing::Values(OpenCase{"empty_name_is_default", "", false, {}, "", ""},
                      OpenCase{"exact_name", "Beta", false, {}, "Beta", ""},
                      OpenCase{"case_matters", "beta", false, {}, "beta", ""},
                      OpenCase{"unknown_name_is_default", "Gamma", false, {}, "", ""},
                      OpenCase{"unlisted_is_default", "Beta", true, {}, "", ""},
                      OpenCase{"found_but_failing_is_an_error", "Beta", false, "Beta", {}, "device is busy"},
                      OpenCase{"failing_default_is_an_error", "", false, "", {}, "device is busy"}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

TEST(OutputDeviceNames, ListsInOrderOrNothingWhenListingFails) {
  NullBackend backend({"Alpha", "Beta"});
  EXPECT_EQ(nuvex::output::output_device_names(backend), (std::vector<std::string>{"Alpha", "Beta"}));
  backend.set_listing_fails(true);
  EXPECT_TRUE(nuvex::output::output_device_names(backend).empty());
}

TEST(OutputStreamDrop, ClosesTheDevice) {
  NullBackend backend;
  auto opened = nuvex::output::open_output_stream(backend, "");
  ASSERT_TRUE(opened.ok());
  // Taken before the reset, since the device is inspected after its stream is gone.
  const auto device = backend.last_device();
  opened.value().reset();
  EXPECT_FALSE(device->is_open());
}

}  // namespace
