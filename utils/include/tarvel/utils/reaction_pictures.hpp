#pragma once
// The reactions a sticky note takes, each under the name the reaction picker sends and the
// badge looks up, with its picture: a 24 × 24 SVG of paths and circles with solid fills and
// strokes. The picker draws these; the icon-atlas generator writes the same pictures into
// the emoji atlas that the badges draw from, so both show one picture.

#include <string_view>

namespace tarvel::utils {

struct ReactionPicture {
  std::string_view name, svg;
};

#define TARVEL_REACTION_PICTURE(body) "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>" body "</svg>"
inline constexpr ReactionPicture kReactionPictures[] = {
    {"Thumbs up", TARVEL_REACTION_PICTURE("<path d='M7 10v10H3V10z' fill='#F59E0B'/>"
                                          "<path d='M9 10l4-7c2 0 3 1 2.5 3L15 9h5a2 2 0 0 1 2 2.3l-1.3 7A2 2 0 0 1 "
                                          "18.7 20H9z' fill='#FBBF24'/>")},
    {"Thumbs down", TARVEL_REACTION_PICTURE("<path d='M7 14V4H3v10z' fill='#F59E0B'/>"
                                            "<path d='M9 14l4 7c2 0 3-1 2.5-3L15 15h5a2 2 0 0 0 2-2.3l-1.3-7A2 2 0 0 0 "
                                            "18.7 4H9z' fill='#FBBF24'/>")},
    {"Heart", TARVEL_REACTION_PICTURE("<path d='M12 21S3 15 3 8.5A4.5 4.5 0 0 1 12 6a4.5 4.5 0 0 1 9 2.5C21 15 12 21 "
                                      "12 21z' fill='#EF4444'/>")},
    {"Broken heart", TARVEL_REACTION_PICTURE("<path d='M12 21S3 15 3 8.5A4.5 4.5 0 0 1 12 6a4.5 4.5 0 0 1 9 2.5C21 15 12 "
                                             "21 12 21z' fill='#EF4444'/>"
                                             "<path d='M11.3 5.8L9.1 11.3 12 13.2 10.2 18.8 11.8 19.2 14 12.8 10.9 10.8 "
                                             "12.7 6.2z' fill='#FFF'/>")},
    {"Fire", TARVEL_REACTION_PICTURE("<path d='M12 2c1 4 6 6 6 12a6 6 0 0 1-12 0c0-3 2-5 3-6 0 2 1 3 2 3 0-4-1-6 1-9z' "
                                     "fill='#F97316'/><path d='M12 13c1 2 3 3 3 5a3 3 0 0 1-6 0c0-2 2-3 3-5z' fill='#FDE047'/>")},
    {"Party popper", TARVEL_REACTION_PICTURE("<path d='M3 21l5-13 8 8z' fill='#F59E0B'/>"
                                             "<circle cx='16' cy='5' r='1.5' fill='#EC4899'/>"
                                             "<circle cx='20' cy='10' r='1.5' fill='#3B82F6'/>"
                                             "<path d='M13 3l1 3M18 14l3 1' fill='none' stroke='#22C55E' stroke-width='2'/>")},
    {"Rocket", TARVEL_REACTION_PICTURE("<path d='M14 3c4 0 7 3 7 7l-7 7-7-7c0-4 3-7 7-7z' fill='#94A3B8'/>"
                                       "<circle cx='14' cy='9' r='2' fill='#3B82F6'/>"
                                       "<path d='M7 14l-4 4 3 3 4-4z' fill='#F97316'/>")},
};
#undef TARVEL_REACTION_PICTURE

}  // namespace tarvel::utils
