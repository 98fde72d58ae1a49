/*
 * Carries whatever the application has to react to as one value that can be copied and moved. A
 * payload record converts to a Message, which finds its tag through MessageKindOf, builds the
 * record in place or on the heap, and keeps a pointer to the destroy, copy and move functions for
 * that record type. A receiver switches on kind() and reads the record with get or get_if.
 * Declaration order matters: the records are declared inside the class and mapped to tags after
 * it, and a Message can be built only below those mappings.
 */
#pragma once
// The one message type of the application: 313 variants in a fixed order (their numbers are
// their positions). A Message is a tag and its variant's payload record, kept in a small
// inline buffer (or on the heap when larger), so no 313-way variant is ever instantiated and
// dispatch is a plain switch over the tag.
//
// Payload records are nested types: `Message::SelectTab{3}` converts to a Message. Variants
// without payload are empty records. Records whose members need heavy headers are declared
// here and defined in message_service_payloads.hpp (JSON, service records) or by the update
// library (the text editor's action); only code that builds or reads them includes those.

#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tarvel/desktop/state/records.hpp"

namespace tarvel::desktop {

// The primary template is left undefined on purpose: asking an unmapped type for its value then
// simply fails the MessagePayload test instead of giving a wrong tag. The mapping goes by the
// type's name alone, so it also works for a record that is declared but not yet defined.
template <typename P>
struct MessageKindOf;  // specialised below for every payload record

// Strips const and references first, so a record passed as an lvalue, a const lvalue or a
// temporary qualifies alike. Message itself has no mapping and does not qualify. That keeps the
// converting constructor out of the way when a non-const Message is copied, where a forwarding
// template would otherwise be the better match than the copy constructor.
template <typename P>
concept MessagePayload = requires { MessageKindOf<std::remove_cvref_t<P>>::value; };

// Between calls, kind_, ops_ and the contents of buffer_ describe the same record type, and the
// buffer holds either a live record or the owning pointer to one. To add a variant, add its
// enumerator, its nested record, its MessageKindOf specialisation and, if it has fields, its
// definition, then raise variant_count. Leaving out the specialisation shows up at compile time,
// because the record then does not convert to a Message.
class Message {
 public:
  // Needs 16 bits, as 313 values do not fit in 8. No enumerator has an explicit value, so each
  // number follows from the position: a name inserted after Tick would turn ZoomIn from 1 into 2
  // and shift everything below it. The numbers in the trailing comments are written by hand and do
  // not follow such a change by themselves.
  enum class Kind : std::uint16_t {
    // periodic tick
    Tick,  // 0
    // board header controls
    ZoomIn,  // 1
    ZoomOut,  // 2
    ZoomReset,  // 3
    ZoomToFit,  // 4
    ToggleZoomMenu,  // 5
    Undo,  // 6
    Redo,  // 7
    ToggleParticipantsPanel,  // 8
    ToggleRemoteCursors,  // 9
    // support report
    OpenSupportReport,  // 10
    // Opening and closing are separate kinds here, while the zoom menu above has one toggle. A
    // repeated close therefore still means closed, whereas a repeated toggle changes the state
    // back.
    CloseSupportReport,  // 11
    SupportStepsChanged,  // 12
    SupportExpectedChanged,  // 13
    SupportActualChanged,  // 14
    ToggleSupportBoardLink,  // 15
    AttachSupportFile,  // 16
    RemoveSupportAttachment,  // 17
    SubmitSupportReport,  // 18
    SupportReportSent,  // 19
    DismissSupportStatus,  // 20
    // follow (21), avatars (22)
    GoToParticipant,  // 21
    UserAvatarLoaded,  // 22
    // tool choice and tool options
    SelectTool,  // 23
    SelectDrawingTool,  // 24
    SetDrawingColor,  // 25
    SetPenThickness,  // 26
    SetHighlighterThickness,  // 27
    SetHighlighterOpacity,  // 28
    SetFreedrawSize,  // 29
    SetFreedrawThinning,  // 30
    SetFreedrawSmoothing,  // 31
    SetShapeToolKind,  // 32
    SetLineToolStyle,  // 33
    SetSelectToolMode,  // 34
    SetStickerColor,  // 35
    ToggleStickerStack,  // 36
    PickReactionEmoji,  // 37
    SpawnFramePreset,  // 38
    SpawnTable,  // 39
    HoverTableSize,  // 40
    SpawnAnimation,  // 41
    // media insertion
    InsertMedia,  // 42
    // web embed editor
    OpenIframeEmbedEditor,  // 43
    CloseIframeEmbedEditor,  // 44
    IframeEmbedInputEdited,  // 45
    SubmitIframeEmbed,  // 46
    // emoji and icon pickers
    IconManifestLoaded,  // 47
    PickerItemLoaded,  // 48
    PickerSearchChanged,  // 49
    SetPickerTab,  // 50
    InsertPickerItem,  // 51
    // board tabs and keys
    CloseToolGroup,  // 52
    // One kind stands for the key whatever is on screen; what it closes depends on the state.
    // topmost_layer_close looks at AppState and returns the message that the topmost open dialog,
    // menu or panel would send from its own close control, or none. The toolbar popups, the tool
    // flyouts and the tool come after that.
    EscapePressed,  // 53
    SelectTab,  // 54
    CloseTab,  // 55
    HoverTab,  // 56
    // dashboard lists and projects
    BoardFetchDone,  // 57
    BoardsLoaded,  // 58
    ProjectsLoaded,  // 59
    SetDashboardSection,  // 60
    OpenProject,  // 61
    CloseProject,  // 62
    SetProjectsViewMode,  // 63
    SetProjectSort,  // 64
    OpenProjectMenu,  // 65
    CloseProjectMenu,  // 66
    StartRenameProject,  // 67
    ToggleProjectFavorite,  // 68
    DeleteProject,  // 69
    ProjectActionDone,  // 70
    OpenCreateProject,  // 71
    CloseCreateProject,  // 72
    NewProjectNameChanged,  // 73
    SubmitCreateProject,  // 74
    ProjectCreated,  // 75
    DashboardSearchChanged,  // 76
    BoardPreviewLoaded,  // 77
    SetBoardViewMode,  // 78
    SetBoardSort,  // 79
    SetProjectFilter,  // 80
    // dashboard boards, import and account
    OpenCreateBoard,  // 81
    CloseCreateBoard,  // 82
    NewBoardTitleChanged,  // 83
    SelectNewBoardProject,  // 84
    SetNewBoardVisibility,  // 85
    SubmitCreateBoard,  // 86
    BoardCreated,  // 87
    OpenImportBoard,  // 88
    CloseImportBoard,  // 89
    SelectImportProject,  // 90
    ChooseImportFile,  // 91
    SubmitImportBoard,  // 92
    BoardImported,  // 93
    UserProfileLoaded,  // 94
    OwnAvatarLoaded,  // 95
    ToggleUserMenu,  // 96
    OpenAccountSettings,  // 97
    DisplayNameChanged,  // 98
    FirstNameChanged,  // 99
    LastNameChanged,  // 100
    SaveProfile,  // 101
    ProfileSaved,  // 102
    ChooseAvatar,  // 103
    AvatarUploaded,  // 104
    CurrentPasswordChanged,  // 105
    NewPasswordChanged,  // 106
    ConfirmPasswordChanged,  // 107
    SubmitPasswordChange,  // 108
    PasswordChangeDone,  // 109
    OpenBoardMenu,  // 110
    CloseBoardMenu,  // 111
    CursorMoved,  // 112
    StartRenameBoard,  // 113
    RenameTextChanged,  // 114
    SubmitRenameBoard,  // 115
    BoardRenamed,  // 116
    ToggleFavoriteBoard,  // 117
    AskDeleteBoard,  // 118
    CancelDeleteBoard,  // 119
    ConfirmDeleteBoard,  // 120
    BoardActionDone,  // 121
    ExportBoard,  // 122
    // board export and share dialog
    BoardExportReady,  // 123
    OpenShareDialog,  // 124
    CloseShareDialog,  // 125
    ShareMembersLoaded,  // 126
    ShareSettingsLoaded,  // 127
    ShareInviteQueryChanged,  // 128
    ShareSearchDue,  // 129
    ShareSearchResults,  // 130
    SetInviteRole,  // 131
    InviteMember,  // 132
    ChangeMemberRole,  // 133
    RemoveMember,  // 134
    SetLinkAccess,  // 135
    CopyShareLink,  // 136
    CopyEmbedCode,  // 137
    CopyFeedbackExpired,  // 138
    ToggleEmbedSection,  // 139
    ShareEmbedLoaded,  // 140
    CreateEmbedCode,  // 141
    RevokeEmbedCode,  // 142
    ShareActionDone,  // 143
    // window size and native embed surfaces
    WindowResized,  // 144
    OpenNativeSurface,  // 145
    NativeSurfaceFailed,  // 146
    // board tabs and keys
    TitleBarPressed,  // 147
    // The family of tabs and keys appears twice, here at 147 to 150 and earlier at 52 to 56.
    // Positions are the numbers, so moving these up to join the others would renumber the kinds in
    // between. Take family membership from the group comments, not from a numeric range.
    FocusNext,  // 148
    FocusPrevious,  // 149
    OpenBoard,  // 150
    // board operations on the selection
    BoardMembersLoaded,  // 151
    DeleteSelection,  // 152
    ToggleLockSelection,  // 153
    ReorderSelection,  // 154
    ToggleSelectedMediaPlayback,  // 155
    AlignSelection,  // 156
    SetLayoutSortKey,  // 157
    SetLayoutSortDirection,  // 158
    GroupSelection,  // 159
    UngroupSelection,  // 160
    MergeTableCells,  // 161
    // link popup, colour picker and colour preferences
    ToggleLinkPopup,  // 162
    LinkInputChanged,  // 163
    SaveLink,  // 164
    RemoveLink,  // 165
    CopyElementLink,  // 166
    ToggleCustomColorPicker,  // 167
    CustomColorHexChanged,  // 168
    PickCustomColor,  // 169
    ColorFieldChanged,  // 170
    ColorHueChanged,  // 171
    PrefsLoaded,  // 172
    // PDF, file and flip-card actions
    SetPdfPage,  // 173
    InsertPdfPages,  // 174
    SaveSelectedFile,  // 175
    ToggleFlipCardOrientation,  // 176
    ChooseFlipCardImage,  // 177
    ToggleFlipCardImageMode,  // 178
    RemoveFlipCardImage,  // 179
    // selection popups and task cards
    TogglePopup,  // 180
    SetTaskCardColor,  // 181
    SelectTaskCardStatus,  // 182
    ClearTaskCardStatus,  // 183
    TaskCardStartDateInput,  // 184
    TaskCardEndDateInput,  // 185
    ApplyTaskCardDates,  // 186
    ClearTaskCardDates,  // 187
    SetTaskCardAssignee,  // 188
    ClearTaskCardAssignee,  // 189
    ToggleTaskCardTag,  // 190
    TaskCardMembersLoaded,  // 191
    TaskOptionsLoaded,  // 192
    EditTaskOption,  // 193
    TaskOptionNameChanged,  // 194
    SubmitTaskOptionName,  // 195
    SetTaskOptionColor,  // 196
    DeleteTaskOption,  // 197
    StartAddTaskOption,  // 198
    CancelAddTaskOption,  // 199
    NewTaskOptionNameChanged,  // 200
    NewTaskOptionColorChanged,  // 201
    SubmitNewTaskOption,  // 202
    TaskOptionCreated,  // 203
    TaskOptionChanged,  // 204
    // selection style setters
    SetNodeShape,  // 205
    SetBranchColor,  // 206
    SetMindMapDirection,  // 207
    SetMindMapAuto,  // 208
    SetConnectorStyle,  // 209
    SetFillColor,  // 210
    SetFillOpacity,  // 211
    SetStrokeColor,  // 212
    SetStrokeWidth,  // 213
    SetStrokeOpacity,  // 214
    SetStrokeStyle,  // 215
    SetTitleColor,  // 216
    SetTitleFillColor,  // 217
    SetTitleFillOpacity,  // 218
    ToggleTextStyle,  // 219
    SetTextAlign,  // 220
    SetFontSize,  // 221
    SetTextColor,  // 222
    SetFontFamily,  // 223
    SetVerticalAlign,  // 224
    SetTextRotation,  // 225
    SetLineHeight,  // 226
    ToggleListStyle,  // 227
    FontSizeInputChanged,  // 228
    SubmitFontSizeInput,  // 229
    LineHeightInputChanged,  // 230
    SubmitLineHeightInput,  // 231
    SetTextBgColor,  // 232
    SetTextFillColor,  // 233
    SetLineColor,  // 234
    SetThickness,  // 235
    SetOpacity,  // 236
    SetLinePattern,  // 237
    SetArrow,  // 238
    SetArrowStyle,  // 239
    SetLineType,  // 240
    SetJoint,  // 241
    // sign-in and sign-out
    CurrentUserLoaded,  // 242
    LoginFinished,  // 243
    ShowEmailLogin,  // 244
    HideEmailLogin,  // 245
    LoginEmailChanged,  // 246
    LoginPasswordChanged,  // 247
    SubmitEmailLogin,  // 248
    GoogleLoginPressed,  // 249
    ProviderLoginPressed,  // 250
    PublicSettingsLoaded,  // 251
    OpenProviderLoginWindow,  // 252
    ProviderLoginFailed,  // 253
    Logout,  // 254
    // loaded media bytes
    AudioBytesLoaded,  // 255
    VideoBytesLoaded,  // 256
    // media playback and board timer
    ToggleVideoPause,  // 257
    // Playback control is split between kinds that carry a value and kinds that do not.
    // MediaSeekChanged brings the fraction while the bar is dragged, and MediaSeekReleased brings
    // nothing, so whoever handles the release has to take the position from state.
    ToggleVideoMute,  // 258
    MediaSeekChanged,  // 259
    MediaSeekReleased,  // 260
    ToggleSidePanel,  // 261
    ToggleTimerPanel,  // 262
    StopTimer,  // 263
    ToggleTimer,  // 264
    ResetTimer,  // 265
    AddTimerTime,  // 266
    SetTimerDuration,  // 267
    // voting
    OpenVotingSetup,  // 268
    CloseVotingSetup,  // 269
    SetVotesPerParticipant,  // 270
    SetVotingMinutes,  // 271
    ToggleVotingAnonymous,  // 272
    StartVoting,  // 273
    JoinVoting,  // 274
    DeclineVoting,  // 275
    EndVoting,  // 276
    FinishMyVoting,  // 277
    CloseVotingResults,  // 278
    ToggleVotingParticipants,  // 279
    VotingSearchChanged,  // 280
    CloseVotingPanel,  // 281
    VotingResponse,  // 282
    // element clipboard
    CopySelection,  // 283
    PasteRequested,  // 284
    ClipboardPasteRead,  // 285
    // inline text clipboard
    NativeTextCopy,  // 286
    NativeTextCut,  // 287
    NativeTextPasteRequested,  // 288
    NativeTextPasteRead,  // 289
    // board settings, image export and objects panel
    StartBoardTitleEdit,  // 290
    BoardTitleInputChanged,  // 291
    SubmitBoardTitle,  // 292
    SetGridType,  // 293
    SetBackgroundColor,  // 294
    ExportPng,  // 295
    ExportJpeg,  // 296
    ExportSvg,  // 297
    ExportPdf,  // 298
    BoardImageExported,  // 299
    DismissNotice,  // 300
    HoverMenuItem,  // 301
    ToggleStickerAuthors,  // 302
    TogglePrivacyMode,  // 303
    HoverObject,  // 304
    ZoomToObject,  // 305
    // follow, summon and presenter mode
    SummonToMyView,  // 306
    OpenSummonPicker,  // 307
    ParticipantSearchChanged,  // 308
    FollowParticipant,  // 309
    StopFollowing,  // 310
    TogglePresenterMode,  // 311
    RejoinPresentation,  // 312
  };
  // One more than the last number, 312, so index() stays below it and an array of this length can
  // be indexed by it. Nothing in the header ties the constant to the enum: a new enumerator leaves
  // it at its old value until it is raised by hand.
  static constexpr std::size_t variant_count = 313;

  // periodic tick
  struct Tick {};
  // board header controls
  struct ZoomIn {};
  // A record with empty braces is complete at once and has nothing to store beyond its type. It
  // occupies one byte of the inline buffer, so sending one of these messages allocates nothing.
  struct ZoomOut {};
  struct ZoomReset {};
  struct ZoomToFit {};
  struct ToggleZoomMenu {};
  struct Undo {};
  struct Redo {};
  struct ToggleParticipantsPanel {};
  struct ToggleRemoteCursors {};
  // support report
  struct OpenSupportReport {};
  struct CloseSupportReport {};
  // A record that ends in a semicolon is only declared at this point. That is enough for its
  // mapping and for is<P>(), but building a Message from it or reading it takes sizeof(T) in
  // stored_inline, so those need the full definition.
  struct SupportStepsChanged;
  struct SupportExpectedChanged;
  struct SupportActualChanged;
  struct ToggleSupportBoardLink {};
  struct AttachSupportFile {};
  struct RemoveSupportAttachment;
  struct SubmitSupportReport {};
  struct SupportReportSent;
  struct DismissSupportStatus {};
  // follow (21), avatars (22)
  struct GoToParticipant;
  struct UserAvatarLoaded;
  // tool choice and tool options
  struct SelectTool;
  struct SelectDrawingTool;
  struct SetDrawingColor;
  struct SetPenThickness;
  struct SetHighlighterThickness;
  struct SetHighlighterOpacity;
  struct SetFreedrawSize;
  struct SetFreedrawThinning;
  struct SetFreedrawSmoothing;
  struct SetShapeToolKind;
  struct SetLineToolStyle;
  struct SetSelectToolMode;
  struct SetStickerColor;
  struct ToggleStickerStack {};
  struct PickReactionEmoji;
  struct SpawnFramePreset;
  struct SpawnTable;
  struct HoverTableSize;
  struct SpawnAnimation;
  // media insertion
  struct InsertMedia;
  // web embed editor
  struct OpenIframeEmbedEditor {};
  struct CloseIframeEmbedEditor {};
  // Stays incomplete in this header because its member comes from the text editor. Code that
  // merely passes the message along, tests its kind, or copies and destroys it works without the
  // definition, since those paths go through the function table chosen where the message was
  // built.
  struct IframeEmbedInputEdited;
  struct SubmitIframeEmbed {};
  // emoji and icon pickers
  struct IconManifestLoaded;
  struct PickerItemLoaded;
  struct PickerSearchChanged;
  struct SetPickerTab;
  struct InsertPickerItem;
  // board tabs and keys
  struct CloseToolGroup {};
  struct EscapePressed {};
  struct SelectTab;
  struct CloseTab;
  struct HoverTab;
  // dashboard lists and projects
  struct BoardFetchDone {};
  struct BoardsLoaded;
  struct ProjectsLoaded;
  struct SetDashboardSection;
  struct OpenProject;
  struct CloseProject {};
  struct SetProjectsViewMode;
  struct SetProjectSort;
  struct OpenProjectMenu;
  struct CloseProjectMenu {};
  struct StartRenameProject {};
  struct ToggleProjectFavorite;
  struct DeleteProject;
  struct ProjectActionDone;
  struct OpenCreateProject {};
  struct CloseCreateProject {};
  struct NewProjectNameChanged;
  struct SubmitCreateProject {};
  struct ProjectCreated;
  struct DashboardSearchChanged;
  struct BoardPreviewLoaded;
  struct SetBoardViewMode;
  struct SetBoardSort;
  struct SetProjectFilter;
  // dashboard boards, import and account
  struct OpenCreateBoard {};
  struct CloseCreateBoard {};
  struct NewBoardTitleChanged;
  struct SelectNewBoardProject;
  struct SetNewBoardVisibility;
  struct SubmitCreateBoard {};
  struct BoardCreated;
  struct OpenImportBoard {};
  struct CloseImportBoard {};
  struct SelectImportProject;
  struct ChooseImportFile {};
  struct SubmitImportBoard {};
  struct BoardImported;
  struct UserProfileLoaded;
  struct OwnAvatarLoaded;
  struct ToggleUserMenu {};
  struct OpenAccountSettings {};
  struct DisplayNameChanged;
  struct FirstNameChanged;
  struct LastNameChanged;
  struct SaveProfile {};
  struct ProfileSaved;
  struct ChooseAvatar {};
  struct AvatarUploaded;
  struct CurrentPasswordChanged;
  struct NewPasswordChanged;
  struct ConfirmPasswordChanged;
  struct SubmitPasswordChange {};
  struct PasswordChangeDone;
  struct OpenBoardMenu;
  struct CloseBoardMenu {};
  struct CursorMoved;
  struct StartRenameBoard {};
  struct RenameTextChanged;
  struct SubmitRenameBoard {};
  struct BoardRenamed;
  struct ToggleFavoriteBoard;
  struct AskDeleteBoard;
  struct CancelDeleteBoard {};
  struct ConfirmDeleteBoard;
  struct BoardActionDone;
  struct ExportBoard;
  // board export and share dialog
  struct BoardExportReady;
  struct OpenShareDialog;
  struct CloseShareDialog {};
  // Also stays incomplete here, as do ShareSettingsLoaded and ShareSearchResults. The constructor
  // or get used with one of them does not compile until the header with the service payloads is
  // included, which keeps the JSON library away from the many sources that never look inside.
  struct ShareMembersLoaded;
  struct ShareSettingsLoaded;
  struct ShareInviteQueryChanged;
  struct ShareSearchDue;
  struct ShareSearchResults;
  struct SetInviteRole;
  struct InviteMember;
  struct ChangeMemberRole;
  struct RemoveMember;
  struct SetLinkAccess;
  struct CopyShareLink {};
  struct CopyEmbedCode {};
  struct CopyFeedbackExpired {};
  struct ToggleEmbedSection {};
  struct ShareEmbedLoaded;
  struct CreateEmbedCode {};
  struct RevokeEmbedCode {};
  struct ShareActionDone;
  // window size and native embed surfaces
  struct WindowResized;
  // Incomplete in this header too, in contrast to NativeSurfaceFailed just below, whose two plain
  // members are defined further down.
  struct OpenNativeSurface;
  struct NativeSurfaceFailed;
  // board tabs and keys
  struct TitleBarPressed {};
  struct FocusNext {};
  struct FocusPrevious {};
  struct OpenBoard;
  // board operations on the selection
  struct BoardMembersLoaded;
  struct DeleteSelection {};
  struct ToggleLockSelection;
  struct ReorderSelection;
  struct ToggleSelectedMediaPlayback;
  struct AlignSelection;
  struct SetLayoutSortKey;
  struct SetLayoutSortDirection;
  struct GroupSelection {};
  struct UngroupSelection {};
  struct MergeTableCells {};
  // link popup, colour picker and colour preferences
  struct ToggleLinkPopup {};
  struct LinkInputChanged;
  struct SaveLink {};
  struct RemoveLink {};
  struct CopyElementLink {};
  struct ToggleCustomColorPicker {};
  struct CustomColorHexChanged;
  struct PickCustomColor;
  struct ColorFieldChanged;
  struct ColorHueChanged;
  struct PrefsLoaded;
  // PDF, file and flip-card actions
  struct SetPdfPage;
  struct InsertPdfPages {};
  struct SaveSelectedFile {};
  struct ToggleFlipCardOrientation {};
  struct ChooseFlipCardImage {};
  struct ToggleFlipCardImageMode {};
  struct RemoveFlipCardImage {};
  // selection popups and task cards
  struct TogglePopup;
  struct SetTaskCardColor;
  struct SelectTaskCardStatus;
  struct ClearTaskCardStatus {};
  struct TaskCardStartDateInput;
  struct TaskCardEndDateInput;
  struct ApplyTaskCardDates {};
  struct ClearTaskCardDates {};
  struct SetTaskCardAssignee;
  struct ClearTaskCardAssignee {};
  struct ToggleTaskCardTag;
  struct TaskCardMembersLoaded;
  // This one and TaskOptionCreated are not defined here, while TaskOptionChanged is, because its
  // result holds nothing but an error string.
  struct TaskOptionsLoaded;
  struct EditTaskOption;
  struct TaskOptionNameChanged;
  struct SubmitTaskOptionName {};
  struct SetTaskOptionColor;
  struct DeleteTaskOption {};
  struct StartAddTaskOption;
  struct CancelAddTaskOption {};
  struct NewTaskOptionNameChanged;
  struct NewTaskOptionColorChanged;
  struct SubmitNewTaskOption;
  struct TaskOptionCreated;
  struct TaskOptionChanged;
  // selection style setters
  struct SetNodeShape;
  struct SetBranchColor;
  struct SetMindMapDirection;
  struct SetMindMapAuto;
  struct SetConnectorStyle;
  struct SetFillColor;
  struct SetFillOpacity;
  struct SetStrokeColor;
  struct SetStrokeWidth;
  struct SetStrokeOpacity;
  struct SetStrokeStyle;
  struct SetTitleColor;
  struct SetTitleFillColor;
  struct SetTitleFillOpacity;
  struct ToggleTextStyle;
  struct SetTextAlign;
  struct SetFontSize;
  struct SetTextColor;
  struct SetFontFamily;
  struct SetVerticalAlign;
  struct SetTextRotation;
  struct SetLineHeight;
  struct ToggleListStyle;
  struct FontSizeInputChanged;
  struct SubmitFontSizeInput {};
  struct LineHeightInputChanged;
  struct SubmitLineHeightInput {};
  struct SetTextBgColor;
  struct SetTextFillColor;
  struct SetLineColor;
  struct SetThickness;
  struct SetOpacity;
  struct SetLinePattern;
  struct SetArrow;
  struct SetArrowStyle;
  struct SetLineType;
  struct SetJoint;
  // sign-in and sign-out
  struct CurrentUserLoaded;
  struct LoginFinished;
  struct ShowEmailLogin {};
  struct HideEmailLogin {};
  struct LoginEmailChanged;
  struct LoginPasswordChanged;
  struct SubmitEmailLogin {};
  struct GoogleLoginPressed {};
  struct ProviderLoginPressed;
  struct PublicSettingsLoaded;
  struct OpenProviderLoginWindow;
  struct ProviderLoginFailed;
  struct Logout {};
  // loaded media bytes
  struct AudioBytesLoaded;
  struct VideoBytesLoaded;
  // media playback and board timer
  struct ToggleVideoPause {};
  struct ToggleVideoMute {};
  struct MediaSeekChanged;
  struct MediaSeekReleased {};
  struct ToggleSidePanel;
  struct ToggleTimerPanel {};
  struct StopTimer {};
  struct ToggleTimer {};
  struct ResetTimer {};
  struct AddTimerTime;
  struct SetTimerDuration;
  // voting
  struct OpenVotingSetup {};
  struct CloseVotingSetup {};
  struct SetVotesPerParticipant;
  struct SetVotingMinutes;
  struct ToggleVotingAnonymous {};
  struct StartVoting {};
  struct JoinVoting {};
  struct DeclineVoting {};
  struct EndVoting {};
  struct FinishMyVoting {};
  struct CloseVotingResults {};
  struct ToggleVotingParticipants {};
  struct VotingSearchChanged;
  struct CloseVotingPanel {};
  // The one voting record that remains incomplete in this header; the others are empty or hold a
  // single number or string.
  struct VotingResponse;
  // element clipboard
  struct CopySelection {};
  struct PasteRequested {};
  struct ClipboardPasteRead;
  // inline text clipboard
  struct NativeTextCopy {};
  struct NativeTextCut {};
  struct NativeTextPasteRequested {};
  struct NativeTextPasteRead;
  // board settings, image export and objects panel
  struct StartBoardTitleEdit {};
  struct BoardTitleInputChanged;
  struct SubmitBoardTitle {};
  struct SetGridType;
  struct SetBackgroundColor;
  struct ExportPng {};
  struct ExportJpeg {};
  struct ExportSvg {};
  struct ExportPdf {};
  struct BoardImageExported;
  struct DismissNotice;
  struct HoverMenuItem;
  struct ToggleStickerAuthors {};
  struct TogglePrivacyMode {};
  struct HoverObject;
  struct ZoomToObject;
  // follow, summon and presenter mode
  struct SummonToMyView;
  struct OpenSummonPicker {};
  struct ParticipantSearchChanged;
  struct FollowParticipant;
  struct StopFollowing {};
  struct TogglePresenterMode {};
  struct RejoinPresentation {};

  // The tick.
  Message() noexcept;

  // Implicit, so a function taking a Message accepts a record directly. P is a forwarding
  // parameter: a temporary record is moved in and an lvalue is copied, leaving the caller's record
  // as it was. The tag comes from the type at compile time, so it cannot disagree with the record
  // that was passed.
  template <MessagePayload P>
  Message(P&& payload)  // NOLINT: a payload record is a Message
      : kind_(MessageKindOf<std::remove_cvref_t<P>>::value) {
    using T = std::remove_cvref_t<P>;
    // Decided at compile time for each record type, so just one branch is compiled. With libstdc++
    // on a 64-bit target a record with one std::string is 32 bytes and is built in the buffer; one
    // with a std::optional<std::string> is 40 bytes, so it is allocated and the buffer holds its
    // address. If building the record or allocating throws, the Message was never constructed, so
    // its destructor does not run on a half-filled buffer.
    if constexpr (stored_inline<T>) {
      ::new (static_cast<void*>(buffer_)) T(std::forward<P>(payload));
    } else {
      *heap_slot() = new T(std::forward<P>(payload));
    }
    // Naming ops_for<T> here is what creates the table, at the one place where the record type is
    // known for certain. From now on copying, moving and destroying go through this pointer and no
    // longer need the type.
    ops_ = &ops_for<T>;
  }

  // The tag and table are copied first, then the table's copy function builds a second,
  // independent record in the still raw buffer: a heap record gets its own allocation. It may
  // throw, in which case no Message exists and nothing has to be destroyed. The source must still
  // hold its record; a message already moved from may have a null heap slot, which the copy would
  // dereference.
  Message(const Message& other) : kind_(other.kind_), ops_(other.ops_) { ops_->copy(*this, other); }
  // An inline record is moved member by member and the source keeps an emptied but live record. A
  // heap record changes hands by pointer, with no allocation, and leaves null behind. In both
  // cases the source keeps its kind_ and ops_, so its destructor still works, but it should be
  // used only for destruction or as the target of an assignment.
  Message(Message&& other) noexcept : kind_(other.kind_), ops_(other.ops_) { ops_->move(*this, other); }
  // Copies first and moves afterwards, so the step that can throw happens while the old record is
  // untouched.
  Message& operator=(const Message& other) {
    if (this != &other) {
      // If this throws, for instance for lack of memory, *this still holds its previous message.
      // Destroying the old record before copying would leave the object with a table that
      // describes a record no longer there.
      Message copy(other);
      *this = std::move(copy);
    }
    // Reached directly on self-assignment, which then costs no copy.
    return *this;
  }
  // Can be noexcept because destroying and moving are both noexcept for every table; records whose
  // own move might throw are kept on the heap and moved by pointer. There is thus no way to leave
  // between the destruction of the old record and the arrival of the new one. The self test is
  // essential: without it the record would be destroyed and then moved from itself.
  Message& operator=(Message&& other) noexcept {
    if (this != &other) {
      // Must come before ops_ is replaced. The old table knows how the current buffer is laid out;
      // calling the new one could run the wrong destructor, or delete inline bytes as if they were
      // a pointer.
      ops_->destroy(*this);
      kind_ = other.kind_;
      ops_ = other.ops_;
      // Called through the new table, after the old record is gone, because move writes into a raw
      // buffer and does not clean up what was there. The source is not destroyed here; its own
      // destructor or a later assignment does that.
      ops_->move(*this, other);
    }
    return *this;
  }
  // Runs the record's destructor in place or deletes the heap record. For a heap message that was
  // moved from, the slot is null, and deleting null does nothing.
  ~Message() { ops_->destroy(*this); }

  // The value to switch on. It needs no payload definition, so a dispatcher can route a message
  // whose record is incomplete for it. It also survives a move, so a matching kind does not prove
  // that the record is still there.
  Kind kind() const noexcept { return kind_; }
  // The variant's number, 0 to 312.
  std::size_t index() const noexcept { return static_cast<std::size_t>(kind_); }

  // Compares tags and never touches the buffer, so P may be an incomplete record. Write P as the
  // plain type: the concept would accept const Message::Tick&, but the comparison uses P
  // unstripped and that form has no mapping.
  template <MessagePayload P>
  bool is() const noexcept {
    return kind_ == MessageKindOf<P>::value;
  }
  // The payload; the message must be of that variant.
  template <MessagePayload P>
  P& get() noexcept {
    // The check exists in debug builds; with NDEBUG defined it vanishes, and reading the wrong
    // type is then undefined behaviour. Use get after a switch on kind() or an is<P>() test, and
    // get_if where the kind is not yet known.
    assert(is<P>());
    // The reference points into this message or its heap record, so it lasts until the message is
    // assigned to or destroyed. Moving a message away leaves an inline record emptied and takes a
    // heap record along.
    return *payload<P>();
  }
  // Same rule as the mutable overload, with the record handed out as const.
  template <MessagePayload P>
  const P& get() const noexcept {
    assert(is<P>());
    // payload() exists only in a non-const form. Casting const away here is harmless, since it
    // merely computes an address and the result is returned as a const reference.
    return *const_cast<Message*>(this)->payload<P>();
  }
  // The kind test and the access in one step, as in: if (auto* tab =
  // message.get_if<Message::SelectTab>()).
  template <MessagePayload P>
  P* get_if() noexcept {
    // Null means another kind. It can also be null for a heap record that has been moved out,
    // because the tag still matches while the slot is empty.
    return is<P>() ? payload<P>() : nullptr;
  }
  // The const overload, chosen for messages received by const reference; the pointer it returns
  // does not allow changing the record.
  template <MessagePayload P>
  const P* get_if() const noexcept {
    return is<P>() ? const_cast<Message*>(this)->payload<P>() : nullptr;
  }

 private:
  // Sets the balance between the size of every message and the number of allocations. On a usual
  // 64-bit target the object is 48 bytes: 2 for the tag, 6 of padding, 8 for the table pointer and
  // 32 for the buffer. Raising it enlarges all messages, the empty ones too; lowering it below 32
  // would push libstdc++ string records onto the heap.
  static constexpr std::size_t buffer_size = 32;

  // Three conditions, all needed. The record must fit, must not ask for stricter alignment than
  // buffer_ has, and must have a move that cannot throw, because the move operations of Message
  // promise noexcept. A record that fails the last test goes on the heap, where a move just passes
  // the pointer. Since sizeof is used, T must be complete. All users of the type compute the same
  // answer, so the writer and reader agree on where the record is.
  template <typename T>
  static constexpr bool stored_inline = sizeof(T) <= buffer_size && alignof(T) <= alignof(std::max_align_t) &&
                                        std::is_nothrow_move_constructible_v<T>;

  // The operations that need the record type, reduced to plain function pointers. They work on the
  // buffer alone: setting kind_ and ops_ is left to the caller, which does it before calling copy
  // or move.
  struct Ops {
    // Ends the record's life but resets nothing, so afterwards the message must either be refilled
    // or go out of scope.
    void (*destroy)(Message&) noexcept;
    // Expects the buffer of `to` to hold no live record, because it overwrites it without cleaning
    // up. Not noexcept, as copying a string or allocating may throw.
    void (*copy)(Message& to, const Message& from);
    // Also fills a raw buffer. It must leave `from` in a state that destroy still accepts: an
    // inline record stays alive, and a heap slot becomes null.
    void (*move)(Message& to, Message& from) noexcept;
  };

  // For a record outside the buffer, the leading bytes of buffer_ hold the owning pointer, 8 of
  // the 32 on a 64-bit target. The pointer is kept as void*, so only code that knows T may turn it
  // back. Calling this for an inline record would read the record's own bytes as an address.
  void** heap_slot() noexcept { return std::launder(reinterpret_cast<void**>(buffer_)); }
  // The const form lets copy read the source's slot without casting const away. The pointer itself
  // is const, but what it points to is not.
  void* const* heap_slot() const noexcept { return std::launder(reinterpret_cast<void* const*>(buffer_)); }

  // Returns the record's address without checking the tag, which is why it is private and the
  // public accessors test is<P>() first.
  template <typename T>
  T* payload() noexcept {
    // The same stored_inline test as in the constructor, so both sides pick the same place. In the
    // heap case the void* came from a T*, and it must be cast back to exactly that T.
    if constexpr (stored_inline<T>) return std::launder(reinterpret_cast<T*>(buffer_));
    else return static_cast<T*>(*heap_slot());
  }

  // Only declared here; the definition follows the class. There is one table per record type,
  // shared by the messages that carry it, so a message pays one pointer however many operations
  // there are. Type tests go by kind_ and never by the address of this table.
  template <typename T>
  static const Ops ops_for;

  // Fixed by the constructor from the record's type and changed only by assignment, together with
  // ops_ and the buffer.
  Kind kind_;
  // Not null in a constructed message, so the special members call through it without a test. It
  // points to a static table and owns nothing.
  const Ops* ops_;
  // Raw storage that begins without a record in it; the constructors create one by placement new
  // or store a pointer. The alignment matches the limit tested in stored_inline, so a record that
  // passes the test may be built at the first byte.
  alignas(std::max_align_t) std::byte buffer_[buffer_size];
};

// Builds the table by calling a lambda on the spot, so that the choice between the two sets of
// functions can be made with if constexpr. The inner lambdas capture nothing and so convert to
// plain function pointers. Being part of a member's initialiser, they may use the private buffer
// and slot.
template <typename T>
inline const Message::Ops Message::ops_for = [] {
  // Must test the same condition as the constructor and payload(). If they differed, destroy could
  // delete an address made of the record's own bytes.
  if constexpr (stored_inline<T>) {
    // Inline record. destroy calls the destructor without freeing memory, and copy and move
    // construct a new record over the raw buffer of `to`. After a move the old record still exists
    // and is destroyed later with its message. The const_cast in copy is there because payload()
    // has no const form; the source is only read.
    return Ops{
        [](Message& m) noexcept { m.payload<T>()->~T(); },
        [](Message& to, const Message& from) {
          ::new (static_cast<void*>(to.buffer_)) T(*const_cast<Message&>(from).payload<T>());
        },
        [](Message& to, Message& from) noexcept {
          ::new (static_cast<void*>(to.buffer_)) T(std::move(*from.payload<T>()));
        },
    };
  } else {
    // Heap record. destroy frees it through its real type, so its members are destroyed as well.
    // copy allocates a fresh record, so two messages never own the same one. move takes the
    // pointer and puts null in the source in one step; without the null both messages would delete
    // the same record.
    return Ops{
        [](Message& m) noexcept { delete m.payload<T>(); },
        [](Message& to, const Message& from) {
          *to.heap_slot() = new T(*static_cast<const T*>(*from.heap_slot()));
        },
        [](Message& to, Message& from) noexcept {
          *to.heap_slot() = std::exchange(*from.heap_slot(), nullptr);
        },
    };
  }
}();

// From here on each record type is paired with its tag. The specialisations cannot stand inside
// the class, since they name its nested types, and each has to appear before the first code that
// asks for it. They mention just the name of a record, so it does not matter that many are still
// incomplete at this point.
template <>
struct MessageKindOf<Message::Tick> { static constexpr Message::Kind value = Message::Kind::Tick; };
// The compiler checks that both names exist, not that they belong together. Two records mapped to
// one Kind would compile, and get could then pass its assertion and read one type as another. Keep
// the record and the enumerator on a line the same.
template <>
struct MessageKindOf<Message::ZoomIn> { static constexpr Message::Kind value = Message::Kind::ZoomIn; };
template <>
struct MessageKindOf<Message::ZoomOut> { static constexpr Message::Kind value = Message::Kind::ZoomOut; };
template <>
struct MessageKindOf<Message::ZoomReset> { static constexpr Message::Kind value = Message::Kind::ZoomReset; };
template <>
struct MessageKindOf<Message::ZoomToFit> { static constexpr Message::Kind value = Message::Kind::ZoomToFit; };
template <>
struct MessageKindOf<Message::ToggleZoomMenu> { static constexpr Message::Kind value = Message::Kind::ToggleZoomMenu; };
template <>
struct MessageKindOf<Message::Undo> { static constexpr Message::Kind value = Message::Kind::Undo; };
template <>
struct MessageKindOf<Message::Redo> { static constexpr Message::Kind value = Message::Kind::Redo; };
template <>
struct MessageKindOf<Message::ToggleParticipantsPanel> { static constexpr Message::Kind value = Message::Kind::ToggleParticipantsPanel; };
template <>
struct MessageKindOf<Message::ToggleRemoteCursors> { static constexpr Message::Kind value = Message::Kind::ToggleRemoteCursors; };
template <>
struct MessageKindOf<Message::OpenSupportReport> { static constexpr Message::Kind value = Message::Kind::OpenSupportReport; };
template <>
struct MessageKindOf<Message::CloseSupportReport> { static constexpr Message::Kind value = Message::Kind::CloseSupportReport; };
template <>
struct MessageKindOf<Message::SupportStepsChanged> { static constexpr Message::Kind value = Message::Kind::SupportStepsChanged; };
template <>
struct MessageKindOf<Message::SupportExpectedChanged> { static constexpr Message::Kind value = Message::Kind::SupportExpectedChanged; };
template <>
struct MessageKindOf<Message::SupportActualChanged> { static constexpr Message::Kind value = Message::Kind::SupportActualChanged; };
template <>
struct MessageKindOf<Message::ToggleSupportBoardLink> { static constexpr Message::Kind value = Message::Kind::ToggleSupportBoardLink; };
template <>
struct MessageKindOf<Message::AttachSupportFile> { static constexpr Message::Kind value = Message::Kind::AttachSupportFile; };
template <>
struct MessageKindOf<Message::RemoveSupportAttachment> { static constexpr Message::Kind value = Message::Kind::RemoveSupportAttachment; };
template <>
struct MessageKindOf<Message::SubmitSupportReport> { static constexpr Message::Kind value = Message::Kind::SubmitSupportReport; };
template <>
struct MessageKindOf<Message::SupportReportSent> { static constexpr Message::Kind value = Message::Kind::SupportReportSent; };
template <>
struct MessageKindOf<Message::DismissSupportStatus> { static constexpr Message::Kind value = Message::Kind::DismissSupportStatus; };
template <>
struct MessageKindOf<Message::GoToParticipant> { static constexpr Message::Kind value = Message::Kind::GoToParticipant; };
template <>
struct MessageKindOf<Message::UserAvatarLoaded> { static constexpr Message::Kind value = Message::Kind::UserAvatarLoaded; };
template <>
struct MessageKindOf<Message::SelectTool> { static constexpr Message::Kind value = Message::Kind::SelectTool; };
template <>
struct MessageKindOf<Message::SelectDrawingTool> { static constexpr Message::Kind value = Message::Kind::SelectDrawingTool; };
template <>
struct MessageKindOf<Message::SetDrawingColor> { static constexpr Message::Kind value = Message::Kind::SetDrawingColor; };
// The next few records each hold one 32-bit number, so mixing up their tags would cause no crash
// and no odd bytes, only the wrong setting being changed. Take care when copying these lines.
template <>
struct MessageKindOf<Message::SetPenThickness> { static constexpr Message::Kind value = Message::Kind::SetPenThickness; };
template <>
struct MessageKindOf<Message::SetHighlighterThickness> { static constexpr Message::Kind value = Message::Kind::SetHighlighterThickness; };
template <>
struct MessageKindOf<Message::SetHighlighterOpacity> { static constexpr Message::Kind value = Message::Kind::SetHighlighterOpacity; };
template <>
struct MessageKindOf<Message::SetFreedrawSize> { static constexpr Message::Kind value = Message::Kind::SetFreedrawSize; };
template <>
struct MessageKindOf<Message::SetFreedrawThinning> { static constexpr Message::Kind value = Message::Kind::SetFreedrawThinning; };
template <>
struct MessageKindOf<Message::SetFreedrawSmoothing> { static constexpr Message::Kind value = Message::Kind::SetFreedrawSmoothing; };
template <>
struct MessageKindOf<Message::SetShapeToolKind> { static constexpr Message::Kind value = Message::Kind::SetShapeToolKind; };
template <>
struct MessageKindOf<Message::SetLineToolStyle> { static constexpr Message::Kind value = Message::Kind::SetLineToolStyle; };
template <>
struct MessageKindOf<Message::SetSelectToolMode> { static constexpr Message::Kind value = Message::Kind::SetSelectToolMode; };
template <>
struct MessageKindOf<Message::SetStickerColor> { static constexpr Message::Kind value = Message::Kind::SetStickerColor; };
template <>
struct MessageKindOf<Message::ToggleStickerStack> { static constexpr Message::Kind value = Message::Kind::ToggleStickerStack; };
template <>
struct MessageKindOf<Message::PickReactionEmoji> { static constexpr Message::Kind value = Message::Kind::PickReactionEmoji; };
template <>
struct MessageKindOf<Message::SpawnFramePreset> { static constexpr Message::Kind value = Message::Kind::SpawnFramePreset; };
template <>
struct MessageKindOf<Message::SpawnTable> { static constexpr Message::Kind value = Message::Kind::SpawnTable; };
template <>
struct MessageKindOf<Message::HoverTableSize> { static constexpr Message::Kind value = Message::Kind::HoverTableSize; };
template <>
struct MessageKindOf<Message::SpawnAnimation> { static constexpr Message::Kind value = Message::Kind::SpawnAnimation; };
template <>
struct MessageKindOf<Message::InsertMedia> { static constexpr Message::Kind value = Message::Kind::InsertMedia; };
template <>
struct MessageKindOf<Message::OpenIframeEmbedEditor> { static constexpr Message::Kind value = Message::Kind::OpenIframeEmbedEditor; };
template <>
struct MessageKindOf<Message::CloseIframeEmbedEditor> { static constexpr Message::Kind value = Message::Kind::CloseIframeEmbedEditor; };
// Works although the record has no definition in this header, because is<P>() and the concept need
// nothing more than this value.
template <>
struct MessageKindOf<Message::IframeEmbedInputEdited> { static constexpr Message::Kind value = Message::Kind::IframeEmbedInputEdited; };
template <>
struct MessageKindOf<Message::SubmitIframeEmbed> { static constexpr Message::Kind value = Message::Kind::SubmitIframeEmbed; };
template <>
struct MessageKindOf<Message::IconManifestLoaded> { static constexpr Message::Kind value = Message::Kind::IconManifestLoaded; };
template <>
struct MessageKindOf<Message::PickerItemLoaded> { static constexpr Message::Kind value = Message::Kind::PickerItemLoaded; };
template <>
struct MessageKindOf<Message::PickerSearchChanged> { static constexpr Message::Kind value = Message::Kind::PickerSearchChanged; };
template <>
struct MessageKindOf<Message::SetPickerTab> { static constexpr Message::Kind value = Message::Kind::SetPickerTab; };
template <>
struct MessageKindOf<Message::InsertPickerItem> { static constexpr Message::Kind value = Message::Kind::InsertPickerItem; };
template <>
struct MessageKindOf<Message::CloseToolGroup> { static constexpr Message::Kind value = Message::Kind::CloseToolGroup; };
template <>
struct MessageKindOf<Message::EscapePressed> { static constexpr Message::Kind value = Message::Kind::EscapePressed; };
template <>
struct MessageKindOf<Message::SelectTab> { static constexpr Message::Kind value = Message::Kind::SelectTab; };
template <>
struct MessageKindOf<Message::CloseTab> { static constexpr Message::Kind value = Message::Kind::CloseTab; };
template <>
struct MessageKindOf<Message::HoverTab> { static constexpr Message::Kind value = Message::Kind::HoverTab; };
template <>
struct MessageKindOf<Message::BoardFetchDone> { static constexpr Message::Kind value = Message::Kind::BoardFetchDone; };
template <>
struct MessageKindOf<Message::BoardsLoaded> { static constexpr Message::Kind value = Message::Kind::BoardsLoaded; };
template <>
struct MessageKindOf<Message::ProjectsLoaded> { static constexpr Message::Kind value = Message::Kind::ProjectsLoaded; };
template <>
struct MessageKindOf<Message::SetDashboardSection> { static constexpr Message::Kind value = Message::Kind::SetDashboardSection; };
template <>
struct MessageKindOf<Message::OpenProject> { static constexpr Message::Kind value = Message::Kind::OpenProject; };
template <>
struct MessageKindOf<Message::CloseProject> { static constexpr Message::Kind value = Message::Kind::CloseProject; };
template <>
struct MessageKindOf<Message::SetProjectsViewMode> { static constexpr Message::Kind value = Message::Kind::SetProjectsViewMode; };
template <>
struct MessageKindOf<Message::SetProjectSort> { static constexpr Message::Kind value = Message::Kind::SetProjectSort; };
template <>
struct MessageKindOf<Message::OpenProjectMenu> { static constexpr Message::Kind value = Message::Kind::OpenProjectMenu; };
template <>
struct MessageKindOf<Message::CloseProjectMenu> { static constexpr Message::Kind value = Message::Kind::CloseProjectMenu; };
template <>
struct MessageKindOf<Message::StartRenameProject> { static constexpr Message::Kind value = Message::Kind::StartRenameProject; };
template <>
struct MessageKindOf<Message::ToggleProjectFavorite> { static constexpr Message::Kind value = Message::Kind::ToggleProjectFavorite; };
template <>
struct MessageKindOf<Message::DeleteProject> { static constexpr Message::Kind value = Message::Kind::DeleteProject; };
template <>
struct MessageKindOf<Message::ProjectActionDone> { static constexpr Message::Kind value = Message::Kind::ProjectActionDone; };
template <>
struct MessageKindOf<Message::OpenCreateProject> { static constexpr Message::Kind value = Message::Kind::OpenCreateProject; };
template <>
struct MessageKindOf<Message::CloseCreateProject> { static constexpr Message::Kind value = Message::Kind::CloseCreateProject; };
template <>
struct MessageKindOf<Message::NewProjectNameChanged> { static constexpr Message::Kind value = Message::Kind::NewProjectNameChanged; };
template <>
struct MessageKindOf<Message::SubmitCreateProject> { static constexpr Message::Kind value = Message::Kind::SubmitCreateProject; };
template <>
struct MessageKindOf<Message::ProjectCreated> { static constexpr Message::Kind value = Message::Kind::ProjectCreated; };
template <>
struct MessageKindOf<Message::DashboardSearchChanged> { static constexpr Message::Kind value = Message::Kind::DashboardSearchChanged; };
template <>
struct MessageKindOf<Message::BoardPreviewLoaded> { static constexpr Message::Kind value = Message::Kind::BoardPreviewLoaded; };
template <>
struct MessageKindOf<Message::SetBoardViewMode> { static constexpr Message::Kind value = Message::Kind::SetBoardViewMode; };
template <>
struct MessageKindOf<Message::SetBoardSort> { static constexpr Message::Kind value = Message::Kind::SetBoardSort; };
template <>
struct MessageKindOf<Message::SetProjectFilter> { static constexpr Message::Kind value = Message::Kind::SetProjectFilter; };
template <>
struct MessageKindOf<Message::OpenCreateBoard> { static constexpr Message::Kind value = Message::Kind::OpenCreateBoard; };
template <>
struct MessageKindOf<Message::CloseCreateBoard> { static constexpr Message::Kind value = Message::Kind::CloseCreateBoard; };
template <>
struct MessageKindOf<Message::NewBoardTitleChanged> { static constexpr Message::Kind value = Message::Kind::NewBoardTitleChanged; };
template <>
struct MessageKindOf<Message::SelectNewBoardProject> { static constexpr Message::Kind value = Message::Kind::SelectNewBoardProject; };
template <>
struct MessageKindOf<Message::SetNewBoardVisibility> { static constexpr Message::Kind value = Message::Kind::SetNewBoardVisibility; };
template <>
struct MessageKindOf<Message::SubmitCreateBoard> { static constexpr Message::Kind value = Message::Kind::SubmitCreateBoard; };
template <>
struct MessageKindOf<Message::BoardCreated> { static constexpr Message::Kind value = Message::Kind::BoardCreated; };
template <>
struct MessageKindOf<Message::OpenImportBoard> { static constexpr Message::Kind value = Message::Kind::OpenImportBoard; };
template <>
struct MessageKindOf<Message::CloseImportBoard> { static constexpr Message::Kind value = Message::Kind::CloseImportBoard; };
template <>
struct MessageKindOf<Message::SelectImportProject> { static constexpr Message::Kind value = Message::Kind::SelectImportProject; };
template <>
struct MessageKindOf<Message::ChooseImportFile> { static constexpr Message::Kind value = Message::Kind::ChooseImportFile; };
template <>
struct MessageKindOf<Message::SubmitImportBoard> { static constexpr Message::Kind value = Message::Kind::SubmitImportBoard; };
template <>
struct MessageKindOf<Message::BoardImported> { static constexpr Message::Kind value = Message::Kind::BoardImported; };
template <>
struct MessageKindOf<Message::UserProfileLoaded> { static constexpr Message::Kind value = Message::Kind::UserProfileLoaded; };
template <>
struct MessageKindOf<Message::OwnAvatarLoaded> { static constexpr Message::Kind value = Message::Kind::OwnAvatarLoaded; };
template <>
struct MessageKindOf<Message::ToggleUserMenu> { static constexpr Message::Kind value = Message::Kind::ToggleUserMenu; };
template <>
struct MessageKindOf<Message::OpenAccountSettings> { static constexpr Message::Kind value = Message::Kind::OpenAccountSettings; };
template <>
struct MessageKindOf<Message::DisplayNameChanged> { static constexpr Message::Kind value = Message::Kind::DisplayNameChanged; };
template <>
struct MessageKindOf<Message::FirstNameChanged> { static constexpr Message::Kind value = Message::Kind::FirstNameChanged; };
template <>
struct MessageKindOf<Message::LastNameChanged> { static constexpr Message::Kind value = Message::Kind::LastNameChanged; };
template <>
struct MessageKindOf<Message::SaveProfile> { static constexpr Message::Kind value = Message::Kind::SaveProfile; };
template <>
struct MessageKindOf<Message::ProfileSaved> { static constexpr Message::Kind value = Message::Kind::ProfileSaved; };
template <>
struct MessageKindOf<Message::ChooseAvatar> { static constexpr Message::Kind value = Message::Kind::ChooseAvatar; };
template <>
struct MessageKindOf<Message::AvatarUploaded> { static constexpr Message::Kind value = Message::Kind::AvatarUploaded; };
template <>
struct MessageKindOf<Message::CurrentPasswordChanged> { static constexpr Message::Kind value = Message::Kind::CurrentPasswordChanged; };
template <>
struct MessageKindOf<Message::NewPasswordChanged> { static constexpr Message::Kind value = Message::Kind::NewPasswordChanged; };
template <>
struct MessageKindOf<Message::ConfirmPasswordChanged> { static constexpr Message::Kind value = Message::Kind::ConfirmPasswordChanged; };
template <>
struct MessageKindOf<Message::SubmitPasswordChange> { static constexpr Message::Kind value = Message::Kind::SubmitPasswordChange; };
template <>
struct MessageKindOf<Message::PasswordChangeDone> { static constexpr Message::Kind value = Message::Kind::PasswordChangeDone; };
template <>
struct MessageKindOf<Message::OpenBoardMenu> { static constexpr Message::Kind value = Message::Kind::OpenBoardMenu; };
template <>
struct MessageKindOf<Message::CloseBoardMenu> { static constexpr Message::Kind value = Message::Kind::CloseBoardMenu; };
template <>
struct MessageKindOf<Message::CursorMoved> { static constexpr Message::Kind value = Message::Kind::CursorMoved; };
template <>
struct MessageKindOf<Message::StartRenameBoard> { static constexpr Message::Kind value = Message::Kind::StartRenameBoard; };
template <>
struct MessageKindOf<Message::RenameTextChanged> { static constexpr Message::Kind value = Message::Kind::RenameTextChanged; };
template <>
struct MessageKindOf<Message::SubmitRenameBoard> { static constexpr Message::Kind value = Message::Kind::SubmitRenameBoard; };
template <>
struct MessageKindOf<Message::BoardRenamed> { static constexpr Message::Kind value = Message::Kind::BoardRenamed; };
template <>
struct MessageKindOf<Message::ToggleFavoriteBoard> { static constexpr Message::Kind value = Message::Kind::ToggleFavoriteBoard; };
template <>
struct MessageKindOf<Message::AskDeleteBoard> { static constexpr Message::Kind value = Message::Kind::AskDeleteBoard; };
template <>
struct MessageKindOf<Message::CancelDeleteBoard> { static constexpr Message::Kind value = Message::Kind::CancelDeleteBoard; };
template <>
struct MessageKindOf<Message::ConfirmDeleteBoard> { static constexpr Message::Kind value = Message::Kind::ConfirmDeleteBoard; };
template <>
struct MessageKindOf<Message::BoardActionDone> { static constexpr Message::Kind value = Message::Kind::BoardActionDone; };
template <>
struct MessageKindOf<Message::ExportBoard> { static constexpr Message::Kind value = Message::Kind::ExportBoard; };
template <>
struct MessageKindOf<Message::BoardExportReady> { static constexpr Message::Kind value = Message::Kind::BoardExportReady; };
template <>
struct MessageKindOf<Message::OpenShareDialog> { static constexpr Message::Kind value = Message::Kind::OpenShareDialog; };
template <>
struct MessageKindOf<Message::CloseShareDialog> { static constexpr Message::Kind value = Message::Kind::CloseShareDialog; };
// An incomplete record as well. With its tag known here, a dispatcher can send the message to the
// sharing code without seeing the JSON inside.
template <>
struct MessageKindOf<Message::ShareMembersLoaded> { static constexpr Message::Kind value = Message::Kind::ShareMembersLoaded; };
template <>
struct MessageKindOf<Message::ShareSettingsLoaded> { static constexpr Message::Kind value = Message::Kind::ShareSettingsLoaded; };
template <>
struct MessageKindOf<Message::ShareInviteQueryChanged> { static constexpr Message::Kind value = Message::Kind::ShareInviteQueryChanged; };
template <>
struct MessageKindOf<Message::ShareSearchDue> { static constexpr Message::Kind value = Message::Kind::ShareSearchDue; };
template <>
struct MessageKindOf<Message::ShareSearchResults> { static constexpr Message::Kind value = Message::Kind::ShareSearchResults; };
template <>
struct MessageKindOf<Message::SetInviteRole> { static constexpr Message::Kind value = Message::Kind::SetInviteRole; };
template <>
struct MessageKindOf<Message::InviteMember> { static constexpr Message::Kind value = Message::Kind::InviteMember; };
template <>
struct MessageKindOf<Message::ChangeMemberRole> { static constexpr Message::Kind value = Message::Kind::ChangeMemberRole; };
template <>
struct MessageKindOf<Message::RemoveMember> { static constexpr Message::Kind value = Message::Kind::RemoveMember; };
template <>
struct MessageKindOf<Message::SetLinkAccess> { static constexpr Message::Kind value = Message::Kind::SetLinkAccess; };
template <>
struct MessageKindOf<Message::CopyShareLink> { static constexpr Message::Kind value = Message::Kind::CopyShareLink; };
template <>
struct MessageKindOf<Message::CopyEmbedCode> { static constexpr Message::Kind value = Message::Kind::CopyEmbedCode; };
template <>
struct MessageKindOf<Message::CopyFeedbackExpired> { static constexpr Message::Kind value = Message::Kind::CopyFeedbackExpired; };
template <>
struct MessageKindOf<Message::ToggleEmbedSection> { static constexpr Message::Kind value = Message::Kind::ToggleEmbedSection; };
template <>
struct MessageKindOf<Message::ShareEmbedLoaded> { static constexpr Message::Kind value = Message::Kind::ShareEmbedLoaded; };
template <>
struct MessageKindOf<Message::CreateEmbedCode> { static constexpr Message::Kind value = Message::Kind::CreateEmbedCode; };
template <>
struct MessageKindOf<Message::RevokeEmbedCode> { static constexpr Message::Kind value = Message::Kind::RevokeEmbedCode; };
template <>
struct MessageKindOf<Message::ShareActionDone> { static constexpr Message::Kind value = Message::Kind::ShareActionDone; };
template <>
struct MessageKindOf<Message::WindowResized> { static constexpr Message::Kind value = Message::Kind::WindowResized; };
template <>
struct MessageKindOf<Message::OpenNativeSurface> { static constexpr Message::Kind value = Message::Kind::OpenNativeSurface; };
template <>
struct MessageKindOf<Message::NativeSurfaceFailed> { static constexpr Message::Kind value = Message::Kind::NativeSurfaceFailed; };
// The order follows the enum, so the second group for tabs and keys begins here too. Lookup goes
// by type, so the order of these specialisations has no effect; keeping it makes a gap easier to
// spot.
template <>
struct MessageKindOf<Message::TitleBarPressed> { static constexpr Message::Kind value = Message::Kind::TitleBarPressed; };
template <>
struct MessageKindOf<Message::FocusNext> { static constexpr Message::Kind value = Message::Kind::FocusNext; };
template <>
struct MessageKindOf<Message::FocusPrevious> { static constexpr Message::Kind value = Message::Kind::FocusPrevious; };
template <>
struct MessageKindOf<Message::OpenBoard> { static constexpr Message::Kind value = Message::Kind::OpenBoard; };
template <>
struct MessageKindOf<Message::BoardMembersLoaded> { static constexpr Message::Kind value = Message::Kind::BoardMembersLoaded; };
template <>
struct MessageKindOf<Message::DeleteSelection> { static constexpr Message::Kind value = Message::Kind::DeleteSelection; };
template <>
struct MessageKindOf<Message::ToggleLockSelection> { static constexpr Message::Kind value = Message::Kind::ToggleLockSelection; };
template <>
struct MessageKindOf<Message::ReorderSelection> { static constexpr Message::Kind value = Message::Kind::ReorderSelection; };
template <>
struct MessageKindOf<Message::ToggleSelectedMediaPlayback> { static constexpr Message::Kind value = Message::Kind::ToggleSelectedMediaPlayback; };
template <>
struct MessageKindOf<Message::AlignSelection> { static constexpr Message::Kind value = Message::Kind::AlignSelection; };
template <>
struct MessageKindOf<Message::SetLayoutSortKey> { static constexpr Message::Kind value = Message::Kind::SetLayoutSortKey; };
template <>
struct MessageKindOf<Message::SetLayoutSortDirection> { static constexpr Message::Kind value = Message::Kind::SetLayoutSortDirection; };
template <>
struct MessageKindOf<Message::GroupSelection> { static constexpr Message::Kind value = Message::Kind::GroupSelection; };
template <>
struct MessageKindOf<Message::UngroupSelection> { static constexpr Message::Kind value = Message::Kind::UngroupSelection; };
template <>
struct MessageKindOf<Message::MergeTableCells> { static constexpr Message::Kind value = Message::Kind::MergeTableCells; };
template <>
struct MessageKindOf<Message::ToggleLinkPopup> { static constexpr Message::Kind value = Message::Kind::ToggleLinkPopup; };
template <>
struct MessageKindOf<Message::LinkInputChanged> { static constexpr Message::Kind value = Message::Kind::LinkInputChanged; };
template <>
struct MessageKindOf<Message::SaveLink> { static constexpr Message::Kind value = Message::Kind::SaveLink; };
template <>
struct MessageKindOf<Message::RemoveLink> { static constexpr Message::Kind value = Message::Kind::RemoveLink; };
template <>
struct MessageKindOf<Message::CopyElementLink> { static constexpr Message::Kind value = Message::Kind::CopyElementLink; };
template <>
struct MessageKindOf<Message::ToggleCustomColorPicker> { static constexpr Message::Kind value = Message::Kind::ToggleCustomColorPicker; };
template <>
struct MessageKindOf<Message::CustomColorHexChanged> { static constexpr Message::Kind value = Message::Kind::CustomColorHexChanged; };
template <>
struct MessageKindOf<Message::PickCustomColor> { static constexpr Message::Kind value = Message::Kind::PickCustomColor; };
template <>
struct MessageKindOf<Message::ColorFieldChanged> { static constexpr Message::Kind value = Message::Kind::ColorFieldChanged; };
template <>
struct MessageKindOf<Message::ColorHueChanged> { static constexpr Message::Kind value = Message::Kind::ColorHueChanged; };
template <>
struct MessageKindOf<Message::PrefsLoaded> { static constexpr Message::Kind value = Message::Kind::PrefsLoaded; };
template <>
struct MessageKindOf<Message::SetPdfPage> { static constexpr Message::Kind value = Message::Kind::SetPdfPage; };
template <>
struct MessageKindOf<Message::InsertPdfPages> { static constexpr Message::Kind value = Message::Kind::InsertPdfPages; };
template <>
struct MessageKindOf<Message::SaveSelectedFile> { static constexpr Message::Kind value = Message::Kind::SaveSelectedFile; };
template <>
struct MessageKindOf<Message::ToggleFlipCardOrientation> { static constexpr Message::Kind value = Message::Kind::ToggleFlipCardOrientation; };
template <>
struct MessageKindOf<Message::ChooseFlipCardImage> { static constexpr Message::Kind value = Message::Kind::ChooseFlipCardImage; };
template <>
struct MessageKindOf<Message::ToggleFlipCardImageMode> { static constexpr Message::Kind value = Message::Kind::ToggleFlipCardImageMode; };
template <>
struct MessageKindOf<Message::RemoveFlipCardImage> { static constexpr Message::Kind value = Message::Kind::RemoveFlipCardImage; };
template <>
struct MessageKindOf<Message::TogglePopup> { static constexpr Message::Kind value = Message::Kind::TogglePopup; };
template <>
struct MessageKindOf<Message::SetTaskCardColor> { static constexpr Message::Kind value = Message::Kind::SetTaskCardColor; };
template <>
struct MessageKindOf<Message::SelectTaskCardStatus> { static constexpr Message::Kind value = Message::Kind::SelectTaskCardStatus; };
template <>
struct MessageKindOf<Message::ClearTaskCardStatus> { static constexpr Message::Kind value = Message::Kind::ClearTaskCardStatus; };
template <>
struct MessageKindOf<Message::TaskCardStartDateInput> { static constexpr Message::Kind value = Message::Kind::TaskCardStartDateInput; };
template <>
struct MessageKindOf<Message::TaskCardEndDateInput> { static constexpr Message::Kind value = Message::Kind::TaskCardEndDateInput; };
template <>
struct MessageKindOf<Message::ApplyTaskCardDates> { static constexpr Message::Kind value = Message::Kind::ApplyTaskCardDates; };
template <>
struct MessageKindOf<Message::ClearTaskCardDates> { static constexpr Message::Kind value = Message::Kind::ClearTaskCardDates; };
template <>
struct MessageKindOf<Message::SetTaskCardAssignee> { static constexpr Message::Kind value = Message::Kind::SetTaskCardAssignee; };
template <>
struct MessageKindOf<Message::ClearTaskCardAssignee> { static constexpr Message::Kind value = Message::Kind::ClearTaskCardAssignee; };
template <>
struct MessageKindOf<Message::ToggleTaskCardTag> { static constexpr Message::Kind value = Message::Kind::ToggleTaskCardTag; };
template <>
struct MessageKindOf<Message::TaskCardMembersLoaded> { static constexpr Message::Kind value = Message::Kind::TaskCardMembersLoaded; };
template <>
struct MessageKindOf<Message::TaskOptionsLoaded> { static constexpr Message::Kind value = Message::Kind::TaskOptionsLoaded; };
template <>
struct MessageKindOf<Message::EditTaskOption> { static constexpr Message::Kind value = Message::Kind::EditTaskOption; };
template <>
struct MessageKindOf<Message::TaskOptionNameChanged> { static constexpr Message::Kind value = Message::Kind::TaskOptionNameChanged; };
template <>
struct MessageKindOf<Message::SubmitTaskOptionName> { static constexpr Message::Kind value = Message::Kind::SubmitTaskOptionName; };
template <>
struct MessageKindOf<Message::SetTaskOptionColor> { static constexpr Message::Kind value = Message::Kind::SetTaskOptionColor; };
template <>
struct MessageKindOf<Message::DeleteTaskOption> { static constexpr Message::Kind value = Message::Kind::DeleteTaskOption; };
template <>
struct MessageKindOf<Message::StartAddTaskOption> { static constexpr Message::Kind value = Message::Kind::StartAddTaskOption; };
template <>
struct MessageKindOf<Message::CancelAddTaskOption> { static constexpr Message::Kind value = Message::Kind::CancelAddTaskOption; };
template <>
struct MessageKindOf<Message::NewTaskOptionNameChanged> { static constexpr Message::Kind value = Message::Kind::NewTaskOptionNameChanged; };
template <>
struct MessageKindOf<Message::NewTaskOptionColorChanged> { static constexpr Message::Kind value = Message::Kind::NewTaskOptionColorChanged; };
template <>
struct MessageKindOf<Message::SubmitNewTaskOption> { static constexpr Message::Kind value = Message::Kind::SubmitNewTaskOption; };
template <>
struct MessageKindOf<Message::TaskOptionCreated> { static constexpr Message::Kind value = Message::Kind::TaskOptionCreated; };
template <>
struct MessageKindOf<Message::TaskOptionChanged> { static constexpr Message::Kind value = Message::Kind::TaskOptionChanged; };
template <>
struct MessageKindOf<Message::SetNodeShape> { static constexpr Message::Kind value = Message::Kind::SetNodeShape; };
template <>
struct MessageKindOf<Message::SetBranchColor> { static constexpr Message::Kind value = Message::Kind::SetBranchColor; };
template <>
struct MessageKindOf<Message::SetMindMapDirection> { static constexpr Message::Kind value = Message::Kind::SetMindMapDirection; };
template <>
struct MessageKindOf<Message::SetMindMapAuto> { static constexpr Message::Kind value = Message::Kind::SetMindMapAuto; };
template <>
struct MessageKindOf<Message::SetConnectorStyle> { static constexpr Message::Kind value = Message::Kind::SetConnectorStyle; };
template <>
struct MessageKindOf<Message::SetFillColor> { static constexpr Message::Kind value = Message::Kind::SetFillColor; };
template <>
struct MessageKindOf<Message::SetFillOpacity> { static constexpr Message::Kind value = Message::Kind::SetFillOpacity; };
template <>
struct MessageKindOf<Message::SetStrokeColor> { static constexpr Message::Kind value = Message::Kind::SetStrokeColor; };
template <>
struct MessageKindOf<Message::SetStrokeWidth> { static constexpr Message::Kind value = Message::Kind::SetStrokeWidth; };
template <>
struct MessageKindOf<Message::SetStrokeOpacity> { static constexpr Message::Kind value = Message::Kind::SetStrokeOpacity; };
template <>
struct MessageKindOf<Message::SetStrokeStyle> { static constexpr Message::Kind value = Message::Kind::SetStrokeStyle; };
template <>
struct MessageKindOf<Message::SetTitleColor> { static constexpr Message::Kind value = Message::Kind::SetTitleColor; };
template <>
struct MessageKindOf<Message::SetTitleFillColor> { static constexpr Message::Kind value = Message::Kind::SetTitleFillColor; };
template <>
struct MessageKindOf<Message::SetTitleFillOpacity> { static constexpr Message::Kind value = Message::Kind::SetTitleFillOpacity; };
template <>
struct MessageKindOf<Message::ToggleTextStyle> { static constexpr Message::Kind value = Message::Kind::ToggleTextStyle; };
template <>
struct MessageKindOf<Message::SetTextAlign> { static constexpr Message::Kind value = Message::Kind::SetTextAlign; };
template <>
struct MessageKindOf<Message::SetFontSize> { static constexpr Message::Kind value = Message::Kind::SetFontSize; };
template <>
struct MessageKindOf<Message::SetTextColor> { static constexpr Message::Kind value = Message::Kind::SetTextColor; };
template <>
struct MessageKindOf<Message::SetFontFamily> { static constexpr Message::Kind value = Message::Kind::SetFontFamily; };
template <>
struct MessageKindOf<Message::SetVerticalAlign> { static constexpr Message::Kind value = Message::Kind::SetVerticalAlign; };
template <>
struct MessageKindOf<Message::SetTextRotation> { static constexpr Message::Kind value = Message::Kind::SetTextRotation; };
template <>
struct MessageKindOf<Message::SetLineHeight> { static constexpr Message::Kind value = Message::Kind::SetLineHeight; };
template <>
struct MessageKindOf<Message::ToggleListStyle> { static constexpr Message::Kind value = Message::Kind::ToggleListStyle; };
template <>
struct MessageKindOf<Message::FontSizeInputChanged> { static constexpr Message::Kind value = Message::Kind::FontSizeInputChanged; };
template <>
struct MessageKindOf<Message::SubmitFontSizeInput> { static constexpr Message::Kind value = Message::Kind::SubmitFontSizeInput; };
template <>
struct MessageKindOf<Message::LineHeightInputChanged> { static constexpr Message::Kind value = Message::Kind::LineHeightInputChanged; };
template <>
struct MessageKindOf<Message::SubmitLineHeightInput> { static constexpr Message::Kind value = Message::Kind::SubmitLineHeightInput; };
template <>
struct MessageKindOf<Message::SetTextBgColor> { static constexpr Message::Kind value = Message::Kind::SetTextBgColor; };
template <>
struct MessageKindOf<Message::SetTextFillColor> { static constexpr Message::Kind value = Message::Kind::SetTextFillColor; };
template <>
struct MessageKindOf<Message::SetLineColor> { static constexpr Message::Kind value = Message::Kind::SetLineColor; };
template <>
struct MessageKindOf<Message::SetThickness> { static constexpr Message::Kind value = Message::Kind::SetThickness; };
template <>
struct MessageKindOf<Message::SetOpacity> { static constexpr Message::Kind value = Message::Kind::SetOpacity; };
template <>
struct MessageKindOf<Message::SetLinePattern> { static constexpr Message::Kind value = Message::Kind::SetLinePattern; };
template <>
struct MessageKindOf<Message::SetArrow> { static constexpr Message::Kind value = Message::Kind::SetArrow; };
template <>
struct MessageKindOf<Message::SetArrowStyle> { static constexpr Message::Kind value = Message::Kind::SetArrowStyle; };
template <>
struct MessageKindOf<Message::SetLineType> { static constexpr Message::Kind value = Message::Kind::SetLineType; };
template <>
struct MessageKindOf<Message::SetJoint> { static constexpr Message::Kind value = Message::Kind::SetJoint; };
template <>
struct MessageKindOf<Message::CurrentUserLoaded> { static constexpr Message::Kind value = Message::Kind::CurrentUserLoaded; };
template <>
struct MessageKindOf<Message::LoginFinished> { static constexpr Message::Kind value = Message::Kind::LoginFinished; };
template <>
struct MessageKindOf<Message::ShowEmailLogin> { static constexpr Message::Kind value = Message::Kind::ShowEmailLogin; };
template <>
struct MessageKindOf<Message::HideEmailLogin> { static constexpr Message::Kind value = Message::Kind::HideEmailLogin; };
template <>
struct MessageKindOf<Message::LoginEmailChanged> { static constexpr Message::Kind value = Message::Kind::LoginEmailChanged; };
template <>
struct MessageKindOf<Message::LoginPasswordChanged> { static constexpr Message::Kind value = Message::Kind::LoginPasswordChanged; };
template <>
struct MessageKindOf<Message::SubmitEmailLogin> { static constexpr Message::Kind value = Message::Kind::SubmitEmailLogin; };
template <>
struct MessageKindOf<Message::GoogleLoginPressed> { static constexpr Message::Kind value = Message::Kind::GoogleLoginPressed; };
template <>
struct MessageKindOf<Message::ProviderLoginPressed> { static constexpr Message::Kind value = Message::Kind::ProviderLoginPressed; };
template <>
struct MessageKindOf<Message::PublicSettingsLoaded> { static constexpr Message::Kind value = Message::Kind::PublicSettingsLoaded; };
template <>
struct MessageKindOf<Message::OpenProviderLoginWindow> { static constexpr Message::Kind value = Message::Kind::OpenProviderLoginWindow; };
template <>
struct MessageKindOf<Message::ProviderLoginFailed> { static constexpr Message::Kind value = Message::Kind::ProviderLoginFailed; };
template <>
struct MessageKindOf<Message::Logout> { static constexpr Message::Kind value = Message::Kind::Logout; };
// The audio and video records have identical members, so the tag is what tells the two kinds of
// bytes apart.
template <>
struct MessageKindOf<Message::AudioBytesLoaded> { static constexpr Message::Kind value = Message::Kind::AudioBytesLoaded; };
template <>
struct MessageKindOf<Message::VideoBytesLoaded> { static constexpr Message::Kind value = Message::Kind::VideoBytesLoaded; };
template <>
struct MessageKindOf<Message::ToggleVideoPause> { static constexpr Message::Kind value = Message::Kind::ToggleVideoPause; };
template <>
struct MessageKindOf<Message::ToggleVideoMute> { static constexpr Message::Kind value = Message::Kind::ToggleVideoMute; };
template <>
struct MessageKindOf<Message::MediaSeekChanged> { static constexpr Message::Kind value = Message::Kind::MediaSeekChanged; };
template <>
struct MessageKindOf<Message::MediaSeekReleased> { static constexpr Message::Kind value = Message::Kind::MediaSeekReleased; };
template <>
struct MessageKindOf<Message::ToggleSidePanel> { static constexpr Message::Kind value = Message::Kind::ToggleSidePanel; };
template <>
struct MessageKindOf<Message::ToggleTimerPanel> { static constexpr Message::Kind value = Message::Kind::ToggleTimerPanel; };
template <>
struct MessageKindOf<Message::StopTimer> { static constexpr Message::Kind value = Message::Kind::StopTimer; };
template <>
struct MessageKindOf<Message::ToggleTimer> { static constexpr Message::Kind value = Message::Kind::ToggleTimer; };
template <>
struct MessageKindOf<Message::ResetTimer> { static constexpr Message::Kind value = Message::Kind::ResetTimer; };
template <>
struct MessageKindOf<Message::AddTimerTime> { static constexpr Message::Kind value = Message::Kind::AddTimerTime; };
template <>
struct MessageKindOf<Message::SetTimerDuration> { static constexpr Message::Kind value = Message::Kind::SetTimerDuration; };
template <>
struct MessageKindOf<Message::OpenVotingSetup> { static constexpr Message::Kind value = Message::Kind::OpenVotingSetup; };
template <>
struct MessageKindOf<Message::CloseVotingSetup> { static constexpr Message::Kind value = Message::Kind::CloseVotingSetup; };
template <>
struct MessageKindOf<Message::SetVotesPerParticipant> { static constexpr Message::Kind value = Message::Kind::SetVotesPerParticipant; };
template <>
struct MessageKindOf<Message::SetVotingMinutes> { static constexpr Message::Kind value = Message::Kind::SetVotingMinutes; };
template <>
struct MessageKindOf<Message::ToggleVotingAnonymous> { static constexpr Message::Kind value = Message::Kind::ToggleVotingAnonymous; };
template <>
struct MessageKindOf<Message::StartVoting> { static constexpr Message::Kind value = Message::Kind::StartVoting; };
template <>
struct MessageKindOf<Message::JoinVoting> { static constexpr Message::Kind value = Message::Kind::JoinVoting; };
template <>
struct MessageKindOf<Message::DeclineVoting> { static constexpr Message::Kind value = Message::Kind::DeclineVoting; };
template <>
struct MessageKindOf<Message::EndVoting> { static constexpr Message::Kind value = Message::Kind::EndVoting; };
template <>
struct MessageKindOf<Message::FinishMyVoting> { static constexpr Message::Kind value = Message::Kind::FinishMyVoting; };
template <>
struct MessageKindOf<Message::CloseVotingResults> { static constexpr Message::Kind value = Message::Kind::CloseVotingResults; };
template <>
struct MessageKindOf<Message::ToggleVotingParticipants> { static constexpr Message::Kind value = Message::Kind::ToggleVotingParticipants; };
template <>
struct MessageKindOf<Message::VotingSearchChanged> { static constexpr Message::Kind value = Message::Kind::VotingSearchChanged; };
template <>
struct MessageKindOf<Message::CloseVotingPanel> { static constexpr Message::Kind value = Message::Kind::CloseVotingPanel; };
template <>
struct MessageKindOf<Message::VotingResponse> { static constexpr Message::Kind value = Message::Kind::VotingResponse; };
template <>
struct MessageKindOf<Message::CopySelection> { static constexpr Message::Kind value = Message::Kind::CopySelection; };
template <>
struct MessageKindOf<Message::PasteRequested> { static constexpr Message::Kind value = Message::Kind::PasteRequested; };
template <>
struct MessageKindOf<Message::ClipboardPasteRead> { static constexpr Message::Kind value = Message::Kind::ClipboardPasteRead; };
// The text clipboard has kinds of its own next to CopySelection and PasteRequested. The two paste
// results hold the same optional text, and the kind decides whether it is meant for board elements
// or for the text being edited.
template <>
struct MessageKindOf<Message::NativeTextCopy> { static constexpr Message::Kind value = Message::Kind::NativeTextCopy; };
template <>
struct MessageKindOf<Message::NativeTextCut> { static constexpr Message::Kind value = Message::Kind::NativeTextCut; };
template <>
struct MessageKindOf<Message::NativeTextPasteRequested> { static constexpr Message::Kind value = Message::Kind::NativeTextPasteRequested; };
template <>
struct MessageKindOf<Message::NativeTextPasteRead> { static constexpr Message::Kind value = Message::Kind::NativeTextPasteRead; };
template <>
struct MessageKindOf<Message::StartBoardTitleEdit> { static constexpr Message::Kind value = Message::Kind::StartBoardTitleEdit; };
template <>
struct MessageKindOf<Message::BoardTitleInputChanged> { static constexpr Message::Kind value = Message::Kind::BoardTitleInputChanged; };
template <>
struct MessageKindOf<Message::SubmitBoardTitle> { static constexpr Message::Kind value = Message::Kind::SubmitBoardTitle; };
template <>
struct MessageKindOf<Message::SetGridType> { static constexpr Message::Kind value = Message::Kind::SetGridType; };
template <>
struct MessageKindOf<Message::SetBackgroundColor> { static constexpr Message::Kind value = Message::Kind::SetBackgroundColor; };
template <>
struct MessageKindOf<Message::ExportPng> { static constexpr Message::Kind value = Message::Kind::ExportPng; };
template <>
struct MessageKindOf<Message::ExportJpeg> { static constexpr Message::Kind value = Message::Kind::ExportJpeg; };
template <>
struct MessageKindOf<Message::ExportSvg> { static constexpr Message::Kind value = Message::Kind::ExportSvg; };
template <>
struct MessageKindOf<Message::ExportPdf> { static constexpr Message::Kind value = Message::Kind::ExportPdf; };
template <>
struct MessageKindOf<Message::BoardImageExported> { static constexpr Message::Kind value = Message::Kind::BoardImageExported; };
template <>
struct MessageKindOf<Message::DismissNotice> { static constexpr Message::Kind value = Message::Kind::DismissNotice; };
template <>
struct MessageKindOf<Message::HoverMenuItem> { static constexpr Message::Kind value = Message::Kind::HoverMenuItem; };
template <>
struct MessageKindOf<Message::ToggleStickerAuthors> { static constexpr Message::Kind value = Message::Kind::ToggleStickerAuthors; };
template <>
struct MessageKindOf<Message::TogglePrivacyMode> { static constexpr Message::Kind value = Message::Kind::TogglePrivacyMode; };
template <>
struct MessageKindOf<Message::HoverObject> { static constexpr Message::Kind value = Message::Kind::HoverObject; };
template <>
struct MessageKindOf<Message::ZoomToObject> { static constexpr Message::Kind value = Message::Kind::ZoomToObject; };
template <>
struct MessageKindOf<Message::SummonToMyView> { static constexpr Message::Kind value = Message::Kind::SummonToMyView; };
template <>
struct MessageKindOf<Message::OpenSummonPicker> { static constexpr Message::Kind value = Message::Kind::OpenSummonPicker; };
template <>
struct MessageKindOf<Message::ParticipantSearchChanged> { static constexpr Message::Kind value = Message::Kind::ParticipantSearchChanged; };
template <>
struct MessageKindOf<Message::FollowParticipant> { static constexpr Message::Kind value = Message::Kind::FollowParticipant; };
template <>
struct MessageKindOf<Message::StopFollowing> { static constexpr Message::Kind value = Message::Kind::StopFollowing; };
template <>
struct MessageKindOf<Message::TogglePresenterMode> { static constexpr Message::Kind value = Message::Kind::TogglePresenterMode; };
// The last pair, for number 312. A variant appended to the enum gets its line after this one and
// before the default constructor below.
template <>
struct MessageKindOf<Message::RejoinPresentation> { static constexpr Message::Kind value = Message::Kind::RejoinPresentation; };

// Defined here and not in the class because it converts a Tick, which needs the mapping above to
// be visible. It can promise noexcept: a Tick is empty, so it is stored inline and nothing is
// allocated. A default-constructed Message is therefore an ordinary tick, not an empty state that
// receivers would have to test for.
inline Message::Message() noexcept : Message(Tick{}) {}

// A variant's constructor as a callback value: `message_of<Message::LoginEmailChanged>`
// turns the text a widget reports into that message.
template <MessagePayload P>
inline constexpr auto message_of = [](auto value) { return Message(P{std::move(value)}); };

// Payload records whose members need only light headers.
struct Message::SupportStepsChanged { std::string text; };
// These records are aggregates, which lets message_of build one with braces from a single value.
// Braces refuse narrowing, so a callback that reports a double for a 32-bit integer field does not
// compile until it converts the value itself.
struct Message::SupportExpectedChanged { std::string text; };
struct Message::SupportActualChanged { std::string text; };
// A position in SupportReport::attachments, which holds at most 5 paths, so 0 to 4. It refers to
// the list as it was when the message was made: once entry 1 is erased, the former entry 2 answers
// to index 1.
struct Message::RemoveSupportAttachment { std::size_t index = 0; };
// The error text, or none when sending succeeded. With libstdc++ the optional makes the record 40
// bytes, so it lives on the heap.
struct Message::SupportReportSent { std::optional<std::string> error; };
struct Message::GoToParticipant { std::string session_id; };
// The address comes back with the bytes because AppState::avatars is keyed by address and several
// downloads can be under way. The bytes are not a picture yet, as the state keeps decoded
// RgbaImage values. There is no error field, so a failure has to show in the bytes.
struct Message::UserAvatarLoaded { std::string url; std::vector<std::uint8_t> bytes; };
// A string_view owns no text. The message may be copied and handled later, and
// AppState::current_tool is a view as well, so the text must outlive both, as a string literal
// does. Do not use message_of with a std::string for such a record: the view would point into the
// lambda's parameter, which is gone when the call returns.
struct Message::SelectTool { std::string_view id; };
struct Message::SelectDrawingTool { std::string_view id; };
struct Message::SetDrawingColor { std::string_view color; };
// A whole number with no range check in the record; limits are up to the sender or the handler.
// AppState starts the pen at 3, whereas a default-made record holds 0.
struct Message::SetPenThickness { std::int32_t value = 0; };
struct Message::SetHighlighterThickness { std::int32_t value = 0; };
// AppState keeps highlighter_opacity in percent, starting at 40, so a fraction such as 0.4 does
// not belong here. The thinning and smoothing values below are percentages in the state too, but
// freedraw_size is not.
struct Message::SetHighlighterOpacity { std::int32_t value = 0; };
struct Message::SetFreedrawSize { std::int32_t value = 0; };
struct Message::SetFreedrawThinning { std::int32_t value = 0; };
struct Message::SetFreedrawSmoothing { std::int32_t value = 0; };
struct Message::SetShapeToolKind { std::string_view kind; };
// Style and arrow travel together because the state keeps them as two fields, line_style and
// line_arrow. Made through message_of, which fills just the first member, the record has arrow
// false.
struct Message::SetLineToolStyle { std::string_view style; bool arrow = false; };
struct Message::SetSelectToolMode { std::string_view mode; };
struct Message::SetStickerColor { std::string_view color; };
struct Message::PickReactionEmoji { std::string_view emoji; };
struct Message::SpawnFramePreset { std::string_view preset; };
// Rows come first, as in AppState::table_size. Both members are 32-bit integers, so exchanging
// them compiles without a warning and gives a 2 by 5 table in place of a 5 by 2 one.
struct Message::SpawnTable { std::int32_t rows = 0; std::int32_t columns = 0; };
// The same pair as SpawnTable under a kind of its own, so moving over the size grid can be told
// from choosing a size.
struct Message::HoverTableSize { std::int32_t rows = 0; std::int32_t columns = 0; };
struct Message::SpawnAnimation { std::string path; };
struct Message::InsertMedia { std::string_view kind; };
// The flag selects which PickerSet the names are for, the icons when false. With libstdc++ on a
// 64-bit target the vector takes 24 bytes and the flag is padded to 8, which makes exactly 32, so
// the record still fits inline.
struct Message::IconManifestLoaded { std::vector<std::string> names; bool emoji = false; };
// In PickerSet::svgs, empty bytes stand for a failed download, and that is how a failure can be
// told here without an error field. The name is the key in that map, and the flag says which of
// the two sets it belongs to, since both could contain the same name.
struct Message::PickerItemLoaded { std::string name; std::vector<std::uint8_t> svg; bool emoji = false; };
struct Message::PickerSearchChanged { std::string text; };
// A bool where the state uses PickerTab: false corresponds to Icons and true to Emoji.
struct Message::SetPickerTab { bool emoji = false; };
struct Message::InsertPickerItem { std::string name; };
// An index into AppState::tabs, where 0 is the home tab. The record does not check it against the
// number of tabs, and active_board_tab_id treats an active index beyond the end as having no
// board.
struct Message::SelectTab { std::size_t index = 0; };
// As a position, it is valid for the tab list at the time of the click; closing a tab moves the
// ones after it down by one.
struct Message::CloseTab { std::size_t index = 0; };
// Optional because 0 is a real tab: none says that no tab is hovered, which a plain index could
// not express.
struct Message::HoverTab { std::optional<std::size_t> index; };
// An empty vector means that the account has no boards. It is different from none in
// AppState::board_list, which means the list has not been loaded.
struct Message::BoardsLoaded { std::vector<BoardListItem> boards; };
struct Message::ProjectsLoaded { std::vector<ProjectListItem> projects; };
struct Message::SetDashboardSection { std::string section; };
struct Message::OpenProject { ProjectRef project; };
struct Message::SetProjectsViewMode { std::string mode; };
// The state's project_sort uses 0 for newest first, 1 for by name and 2 for oldest first. The
// field can hold other values, so a handler or view has to cope with them.
struct Message::SetProjectSort { std::uint8_t value = 0; };
struct Message::OpenProjectMenu { ProjectRef project; };
struct Message::ToggleProjectFavorite { std::string project_id; };
struct Message::DeleteProject { std::string project_id; };
// Success has no value to read, so test the result and look at error() only on failure. A
// default-made record counts as a success.
struct Message::ProjectActionDone { std::expected<void, std::string> result; };
struct Message::NewProjectNameChanged { std::string text; };
// Value and error are both strings, so a bare string always becomes the success value. Wrap the
// failure text in std::unexpected; otherwise an error message would be taken for the result. The
// same holds for LoginFinished and BoardImageExported.
struct Message::ProjectCreated { std::expected<std::string, std::string> result; };
struct Message::DashboardSearchChanged { std::string text; };
// board_id is the key into AppState::board_previews, which stores the image still encoded. Two
// strings and a vector are well over 32 bytes, so this record is kept on the heap, and moving the
// message does not touch the image data.
struct Message::BoardPreviewLoaded { std::string board_id; std::vector<std::uint8_t> bytes; std::string url; };
struct Message::SetBoardViewMode { std::string mode; };
struct Message::SetBoardSort { std::uint8_t value = 0; };
struct Message::SetProjectFilter { ProjectRef project; };
struct Message::NewBoardTitleChanged { std::string text; };
struct Message::SelectNewBoardProject { ProjectRef project; };
struct Message::SetNewBoardVisibility { bool is_public = false; };
// The success value is a BoardRef and the error is a string, so here the two cannot be confused by
// type as they can in ProjectCreated.
struct Message::BoardCreated { std::expected<BoardRef, std::string> result; };
struct Message::SelectImportProject { ProjectRef project; };
struct Message::BoardImported { std::expected<BoardRef, std::string> result; };
// None stands for no profile. The record gives no reason, so a receiver cannot tell a failed
// request from any other cause.
struct Message::UserProfileLoaded { std::optional<CurrentUser> user; };
struct Message::OwnAvatarLoaded { std::vector<std::uint8_t> bytes; };
struct Message::DisplayNameChanged { std::string text; };
struct Message::FirstNameChanged { std::string text; };
struct Message::LastNameChanged { std::string text; };
struct Message::ProfileSaved { std::expected<void, std::string> result; };
// Three outcomes: a string, success without a string, or an error. Check the result first and then
// the optional inside it; reading the value of a failed result is undefined behaviour with * and
// throws with value().
struct Message::AvatarUploaded { std::expected<std::optional<std::string>, std::string> result; };
struct Message::CurrentPasswordChanged { std::string text; };
struct Message::NewPasswordChanged { std::string text; };
struct Message::ConfirmPasswordChanged { std::string text; };
struct Message::PasswordChangeDone { std::expected<void, std::string> result; };
struct Message::OpenBoardMenu { BoardRef board; };
// Two floats, 8 bytes, always inline, which matters for a message that can arrive with every
// pointer movement: none of them allocates. AppState::cursor_position holds the same pair in
// logical pixels.
struct Message::CursorMoved { float x = 0; float y = 0; };
struct Message::RenameTextChanged { std::string text; };
struct Message::BoardRenamed {
  // Whether the rename was accepted, for both origins of a rename; title_change below says which
  // origin it was.
  std::expected<void, std::string> result;
  // Set when the rename came from an open board's title field rather than the dashboard's
  // rename editor, so a refusal can put back the title the board had.
  std::optional<BoardTitleChange> title_change;
};
struct Message::ToggleFavoriteBoard { std::string board_id; };
struct Message::AskDeleteBoard { BoardRef board; };
struct Message::ConfirmDeleteBoard { std::string board_id; };
struct Message::BoardActionDone { std::expected<void, std::string> result; };
struct Message::ExportBoard { BoardRef board; };
// The title travels with the bytes so that the receiver need not look the board up again, as the
// active tab may have changed by the time the export is ready.
struct Message::BoardExportReady { std::expected<std::vector<std::uint8_t>, std::string> result; std::string title; };
struct Message::OpenShareDialog { std::string board_id; };
struct Message::ShareInviteQueryChanged { std::string text; };
// Works with ShareDialog::search_generation, which is kept across openings of the dialog. Suppose
// the counter is at 5 when a search is scheduled and 6 by the time this arrives: the two differ,
// so the handler can see that the search was overtaken. A counter restarted with each opening
// could make an old message look current.
struct Message::ShareSearchDue { std::uint64_t generation = 0; };
// ShareDialog::invite_role uses 0 for viewer, 1 for editor and 2 for owner, and starts at 1. A
// default-made record therefore says viewer, not the dialog's initial choice.
struct Message::SetInviteRole { std::uint8_t role = 0; };
struct Message::InviteMember { std::string user_id; };
// message_of would fill in just the user and leave the role at 0, so build this record with both
// members.
struct Message::ChangeMemberRole { std::string user_id; std::uint8_t role = 0; };
struct Message::RemoveMember { std::string user_id; };
// ShareDialog::link_access has its own numbering: 0 none, 1 viewer, 2 editor. It is shifted
// against the roles, where 1 is editor, so a role number must not be passed here; editor as a
// role, 1, would give viewer access.
struct Message::SetLinkAccess { std::uint8_t access = 0; };
// A token, no token, or an error. Success with none matches ShareDialog::embed_token being unset,
// so it must not be treated as a failure.
struct Message::ShareEmbedLoaded { std::expected<std::optional<std::string>, std::string> result; };
struct Message::ShareActionDone { std::optional<std::string> error; };
struct Message::WindowResized { float width = 0; float height = 0; };
struct Message::NativeSurfaceFailed { std::string url; std::optional<std::string> error; };
struct Message::OpenBoard { std::string id; std::string title; };
// Names its board so that an answer arriving after a change of tab can be recognised as belonging
// to another board. A string and a map exceed the inline buffer, so the record is on the heap.
struct Message::BoardMembersLoaded { std::string board_id; std::map<std::string, std::string> pictures; };
// Unlike toggles with no members, this one carries a bool, so the sender decides between locking
// and unlocking. That gives one clear outcome for a selection in which some elements are locked
// and others are not.
struct Message::ToggleLockSelection { bool lock = false; };
// Signed, so one record covers both directions; the default 0 names neither.
struct Message::ReorderSelection { std::int32_t step = 0; };
struct Message::ToggleSelectedMediaPlayback { std::uint64_t element_id = 0; };
struct Message::AlignSelection { std::string alignment; };
struct Message::SetLayoutSortKey { std::string key; };
struct Message::SetLayoutSortDirection { std::string direction; };
struct Message::LinkInputChanged { std::string text; };
struct Message::CustomColorHexChanged { std::string text; };
struct Message::PickCustomColor { std::string color; };
// Saturation and value change together, while the hue has its own message. The state keeps the
// three apart as picker_saturation, picker_value and picker_hue, so dragging in the field leaves
// the hue as it was.
struct Message::ColorFieldChanged { float saturation = 0; float value = 0; };
struct Message::ColorHueChanged { float hue = 0; };
// `loaded` is false when the preferences could not be read: the lists are unknown, not empty.
struct Message::PrefsLoaded { std::vector<std::string> recent; std::vector<std::string> custom; bool loaded = false; };
// A signed step relative to the page now shown, not a page number. Keeping it within the document
// is left to the code that knows the number of pages.
struct Message::SetPdfPage { std::int32_t step = 0; };
// A view, although AppState::open_popup is a string: the state takes its own copy, so the text has
// to live only until the message has been handled.
struct Message::TogglePopup { std::string_view popup; };
struct Message::SetTaskCardColor { std::string color; };
struct Message::SelectTaskCardStatus { std::string status_id; };
struct Message::TaskCardStartDateInput { std::string text; };
struct Message::TaskCardEndDateInput { std::string text; };
struct Message::SetTaskCardAssignee { std::string user_id; };
struct Message::ToggleTaskCardTag { std::string tag_id; };
// The board id comes along for the same reason as in BoardMembersLoaded: the list may arrive when
// another board is active.
struct Message::TaskCardMembersLoaded { std::string board_id; std::vector<BoardMember> members; };
// AppState::task_option_editing has the form "{kind}:{id}", so one string tells a status from a
// tag even where their ids are equal, as in "status:7" and "tag:7".
struct Message::EditTaskOption { std::string key; };
struct Message::TaskOptionNameChanged { std::string text; };
struct Message::SetTaskOptionColor { std::string color; };
// The kind is "status" or "tag". AppState::task_option_add_kind stores a view too, so the text
// must last as long as the state, not just as long as the message.
struct Message::StartAddTaskOption { std::string_view kind; };
struct Message::NewTaskOptionNameChanged { std::string text; };
struct Message::NewTaskOptionColorChanged { std::string color; };
struct Message::SubmitNewTaskOption { std::string_view kind; };
struct Message::TaskOptionChanged { std::expected<void, std::string> result; };
struct Message::SetNodeShape { std::string shape; };
struct Message::SetBranchColor { std::string color; };
struct Message::SetMindMapDirection { std::string direction; };
struct Message::SetMindMapAuto { bool value = false; };
struct Message::SetConnectorStyle { std::string style; };
struct Message::SetFillColor { std::string color; };
// An integer, as in the other opacity and width setters. Since these records differ in nothing but
// their type, the type named by the sender is what decides which property changes.
struct Message::SetFillOpacity { std::int32_t value = 0; };
struct Message::SetStrokeColor { std::string color; };
struct Message::SetStrokeWidth { std::int32_t value = 0; };
struct Message::SetStrokeOpacity { std::int32_t value = 0; };
struct Message::SetStrokeStyle { std::string style; };
struct Message::SetTitleColor { std::string color; };
struct Message::SetTitleFillColor { std::string color; };
struct Message::SetTitleFillOpacity { std::int32_t value = 0; };
struct Message::ToggleTextStyle { std::string format; };
struct Message::SetTextAlign { std::string align; };
struct Message::SetFontSize { std::int32_t value = 0; };
struct Message::SetTextColor { std::string color; };
struct Message::SetFontFamily { std::string font_id; };
struct Message::SetVerticalAlign { std::string align; };
struct Message::SetTextRotation { std::int32_t degrees = 0; };
// A float, unlike the font size, because line heights are fractional. The typed form arrives
// separately as text in LineHeightInputChanged.
struct Message::SetLineHeight { float value = 0; };
struct Message::ToggleListStyle { std::string style; };
// The raw text of the field, possibly empty or not a number. AppState::font_size_input is to hold
// ASCII digits only, so the text has to be filtered before it is stored. SubmitFontSizeInput
// carries nothing and relies on that stored text.
struct Message::FontSizeInputChanged { std::string text; };
struct Message::LineHeightInputChanged { std::string text; };
struct Message::SetTextBgColor { std::string color; };
struct Message::SetTextFillColor { std::string color; };
struct Message::SetLineColor { std::string color; };
struct Message::SetThickness { std::int32_t value = 0; };
struct Message::SetOpacity { std::int32_t value = 0; };
struct Message::SetLinePattern { std::string pattern; };
struct Message::SetArrow { std::string arrow; };
struct Message::SetArrowStyle { std::string style; };
struct Message::SetLineType { std::string type; };
struct Message::SetJoint { std::string joint; };
// Starts as Unknown, so a record made without a check claims neither a good nor a bad token.
struct Message::CurrentUserLoaded { TokenCheck check = TokenCheck::Unknown; };
// As in ProjectCreated, both sides are strings: a failure must be wrapped in std::unexpected, or
// its text would be taken for the success value.
struct Message::LoginFinished { std::expected<std::string, std::string> result; };
struct Message::LoginEmailChanged { std::string text; };
struct Message::LoginPasswordChanged { std::string text; };
struct Message::ProviderLoginPressed { std::uint8_t provider = 0; };
// The members default to false, while AppState starts with google_login_enabled true. Set all
// three when building this record, because one left out reads as a provider that is switched off.
struct Message::PublicSettingsLoaded { bool google = false; bool yandex = false; bool vk = false; };
// The window is optional and comes first, so message_of fills the window and leaves provider at 0.
// Name both members when the provider matters.
struct Message::OpenProviderLoginWindow { std::optional<std::uint32_t> window; std::uint8_t provider = 0; };
struct Message::ProviderLoginFailed { std::optional<std::string> error; };
// The element id says which element the bytes are for, since the selection may have changed during
// the download. With libstdc++ the record takes 40 bytes and goes on the heap. Moving the message
// passes a pointer, but copying it duplicates the whole file, so pass it by move or by reference.
struct Message::AudioBytesLoaded { std::vector<std::uint8_t> bytes; std::uint64_t element_id = 0; float duration = 0; };
struct Message::VideoBytesLoaded { std::vector<std::uint8_t> bytes; std::uint64_t element_id = 0; float duration = 0; };
// A fraction of the length and not seconds. AppState::pending_seek keeps it during the drag, and
// the empty MediaSeekReleased depends on that stored value.
struct Message::MediaSeekChanged { float fraction = 0; };
struct Message::ToggleSidePanel { std::string_view name; };
// An amount to add, whereas SetTimerDuration below gives a total. Both are a signed 64-bit count
// of seconds, so the type is all that separates adding 60 seconds from setting the timer to one
// minute.
struct Message::AddTimerTime { std::int64_t seconds = 0; };
struct Message::SetTimerDuration { std::int64_t seconds = 0; };
struct Message::SetVotesPerParticipant { std::int32_t value = 0; };
struct Message::SetVotingMinutes { std::int32_t value = 0; };
struct Message::VotingSearchChanged { std::string text; };
// None means that no text was obtained, which differs from text that is present but empty.
struct Message::ClipboardPasteRead { std::optional<std::string> text; };
struct Message::NativeTextPasteRead { std::optional<std::string> text; };
struct Message::BoardTitleInputChanged { std::string text; };
struct Message::SetGridType { std::string_view grid; };
// Three separate bytes, 0 to 255, in the order of AppState::board_background_color. The defaults
// give black, while the state starts with white, so set all three.
struct Message::SetBackgroundColor { std::uint8_t r = 0; std::uint8_t g = 0; std::uint8_t b = 0; };
// Both sides are strings once more, so a failure needs std::unexpected here as well.
struct Message::BoardImageExported { std::expected<std::string, std::string> result; };
// The notice the dismissal was started for; none (the banner's close button) removes any.
struct Message::DismissNotice { std::optional<std::uint64_t> notice; };
// No optional here, in contrast to HoverTab, although AppState::hovered_menu_item can be none. The
// view need only last until the message is handled, since the state keeps a string of its own.
struct Message::HoverMenuItem { std::string_view item; };
struct Message::HoverObject { std::uint64_t element_id = 0; };
struct Message::ZoomToObject { std::uint64_t element_id = 0; };
// The optional separates naming one session from naming none, so the two uses share a kind.
// FollowParticipant takes a plain string because there a session is always needed.
struct Message::SummonToMyView { std::optional<std::string> session_id; };
struct Message::ParticipantSearchChanged { std::string text; };
struct Message::FollowParticipant { std::string session_id; };

}  // namespace tarvel::desktop
