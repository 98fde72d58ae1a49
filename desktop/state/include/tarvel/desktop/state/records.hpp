#pragma once
// Records that messages carry and the state keeps: the dashboard's boards and projects,
// the signed-in user, board members, the tab bar.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::desktop {

struct BoardListItem {
  std::string id;
  std::string title;  // "Без названия" when the service gave none
  std::string created_display;
  std::string created_at;  // as sent
  std::string changed_display;  // when the board last changed, else when it was made
  std::string project_id;
  std::string owner_id;
  std::string owner_name;
  std::optional<std::string> preview_url;
  bool favorite = false;
  friend bool operator==(const BoardListItem&, const BoardListItem&) = default;
};

// A board's preview picture with the address it came from: a list naming another address (the
// board changed since) fetches the picture again.
struct BoardPreview {
  std::string url;
  std::vector<std::uint8_t> bytes;  // empty while the first download is on its way
};

struct ProjectListItem {
  std::string id;
  std::string name;  // "Без названия" when the service gave none
  std::string created_display;
  std::string created_at;  // as sent
  bool favorite = false;
  friend bool operator==(const ProjectListItem&, const ProjectListItem&) = default;
};

struct ProjectRef {
  std::string id;
  std::string name;
  friend bool operator==(const ProjectRef&, const ProjectRef&) = default;
};

struct BoardRef {
  std::string id;
  std::string title;
  friend bool operator==(const BoardRef&, const BoardRef&) = default;
};

struct CurrentUser {
  std::string id;
  std::string display_name;  // the user name, or the e-mail when that is empty
  std::string email;
  std::string first_name;
  std::string last_name;
  std::optional<std::string> picture_url;
  friend bool operator==(const CurrentUser&, const CurrentUser&) = default;
};

struct BoardMember {
  std::string user_id;
  std::string display_name;
  std::string color;
  std::optional<std::string> picture_url;
  friend bool operator==(const BoardMember&, const BoardMember&) = default;
};

// A decoded picture, RGBA8, rows top to bottom.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

// A title typed into an open board's title field and sent to the service.
struct BoardTitleChange {
  std::string board_id;
  std::string title;           // the title sent
  std::string previous_title;  // the tab's title before the change
  friend bool operator==(const BoardTitleChange&, const BoardTitleChange&) = default;
};

// One entry of the tab bar; the home tab has no board id.
struct BoardTab {
  std::optional<std::string> id;
  std::string title;
  friend bool operator==(const BoardTab&, const BoardTab&) = default;
};

// The answer of the saved-token check: refused (401, 403) forgets the token; unknown (any
// other answer, a transport failure) keeps it for the next start.
enum class TokenCheck : std::uint8_t { Accepted, Refused, Unknown };

}  // namespace tarvel::desktop
