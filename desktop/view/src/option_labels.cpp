/*
 * Maps small role and access numbers and a visibility flag to the Russian words shown to users,
 * and a role name to its number.
 */
#include "tarvel/desktop/view/option_labels.hpp"

#include <algorithm>

namespace tarvel::desktop::view {

namespace {

constexpr std::string_view kBoardRoleLabels[] = {"Просмотр", "Редактор", "Владелец"};
constexpr std::string_view kLinkAccessLabels[] = {"Нет доступа", "Просмотр", "Редактор"};

}  // namespace

// Numbers above 2 are read as 2, which keeps the index inside the table.
std::string_view board_role_label(std::uint8_t role) { return kBoardRoleLabels[std::min<std::uint8_t>(role, 2)]; }

std::string_view link_access_label(std::uint8_t access) { return kLinkAccessLabels[std::min<std::uint8_t>(access, 2)]; }

std::string_view visibility_label(bool is_public) { return is_public ? "Публичная" : "Приватная"; }

// Only the exact text "viewer" gives 0; other text, even empty, gives 1.
std::uint8_t member_role_index(std::string_view role) { return role == "viewer" ? 0 : 1; }

}  // namespace tarvel::desktop::view
