#pragma once
// World resource: the board members' profile pictures, user id → picture address. The desktop
// puts it in when the member list arrives and replaces it with each later list; elements that
// show a member read it here.

#include <map>
#include <string>

namespace tarvel::core {

struct MemberAvatarUrls {
  std::map<std::string, std::string> pictures;
};

}  // namespace tarvel::core
