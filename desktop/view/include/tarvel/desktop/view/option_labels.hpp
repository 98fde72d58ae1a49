#pragma once
// What the pick lists print for the enumerations they offer.

#include <cstdint>
#include <string_view>

namespace tarvel::desktop::view {

// 0 "Просмотр", 1 "Редактор", 2 "Владелец"; a larger value reads as the owner.
std::string_view board_role_label(std::uint8_t role);
// 0 "Нет доступа", 1 "Просмотр", 2 "Редактор"; a larger value reads as the editor.
std::string_view link_access_label(std::uint8_t access);
// A new board's visibility: "Приватная" or "Публичная".
std::string_view visibility_label(bool is_public);

// The role index a member's role text selects: 0 for exactly "viewer", 1 for any other.
std::uint8_t member_role_index(std::string_view role);

}  // namespace tarvel::desktop::view
