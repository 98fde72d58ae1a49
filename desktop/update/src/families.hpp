/*
 * Sorts the message variants into type lists and declares a handler for each list, so a message's
 * type alone settles which code sees it. A handler receives the shared AppState, changes it in
 * place and returns an AppTask for work that finishes later, whose result comes back as another
 * message. Messages are passed by non-const reference so that payloads can be moved out, which
 * means a message is good for one handling. A new variant has to be added to a list here and given
 * a case in that list's handler. The remaining declarations are helpers for the activity stamp,
 * timer, colour preferences and board tool.
 */
#pragma once
// The message families and their handlers; each family lives in its own file.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "family_routing.hpp"
#include "tarvel/desktop/update/update.hpp"

namespace tarvel::desktop {

// The variants each family handles; update routes a message by its type to the one family
// that names it (update.cpp proves at compile time that every variant has exactly one).
using TickMessages = MessageTypes<
    Message::Tick>;
using BoardHeaderMessages = MessageTypes<
    Message::ZoomIn,
    Message::ZoomOut,
    Message::ZoomReset,
    Message::ZoomToFit,
    Message::ToggleZoomMenu,
    Message::Undo,
    Message::Redo,
    Message::ToggleParticipantsPanel,
    Message::ToggleRemoteCursors>;
using SupportReportMessages = MessageTypes<
    Message::OpenSupportReport,
    Message::CloseSupportReport,
    Message::SupportStepsChanged,
    Message::SupportExpectedChanged,
    Message::SupportActualChanged,
    Message::ToggleSupportBoardLink,
    Message::AttachSupportFile,
    Message::RemoveSupportAttachment,
    Message::SubmitSupportReport,
    Message::SupportReportSent,
    Message::DismissSupportStatus>;
using FollowMessages = MessageTypes<
    Message::GoToParticipant,
    Message::SummonToMyView,
    Message::OpenSummonPicker,
    Message::ParticipantSearchChanged,
    Message::FollowParticipant,
    Message::StopFollowing,
    Message::TogglePresenterMode,
    Message::RejoinPresentation>;
using AvatarsMessages = MessageTypes<
    Message::UserAvatarLoaded>;
using ToolsMessages = MessageTypes<
    Message::SelectTool,
    Message::SelectDrawingTool,
    Message::SetDrawingColor,
    Message::SetPenThickness,
    Message::SetHighlighterThickness,
    Message::SetHighlighterOpacity,
    Message::SetFreedrawSize,
    Message::SetFreedrawThinning,
    Message::SetFreedrawSmoothing,
    Message::SetShapeToolKind,
    Message::SetLineToolStyle,
    Message::SetSelectToolMode,
    Message::SetStickerColor,
    Message::ToggleStickerStack,
    Message::PickReactionEmoji,
    Message::SpawnFramePreset,
    Message::SpawnTable,
    Message::HoverTableSize,
    Message::SpawnAnimation>;
using MediaInsertionMessages = MessageTypes<
    Message::InsertMedia>;
using EmbedEditorMessages = MessageTypes<
    Message::OpenIframeEmbedEditor,
    Message::CloseIframeEmbedEditor,
    Message::IframeEmbedInputEdited,
    Message::SubmitIframeEmbed>;
using PickersMessages = MessageTypes<
    Message::IconManifestLoaded,
    Message::PickerItemLoaded,
    Message::PickerSearchChanged,
    Message::SetPickerTab,
    Message::InsertPickerItem>;
using TabsMessages = MessageTypes<
    Message::CloseToolGroup,
    Message::EscapePressed,
    Message::SelectTab,
    Message::CloseTab,
    Message::HoverTab,
    Message::TitleBarPressed,
    Message::FocusNext,
    Message::FocusPrevious,
    Message::OpenBoard>;
using DashboardProjectsMessages = MessageTypes<
    Message::BoardFetchDone,
    Message::BoardsLoaded,
    Message::ProjectsLoaded,
    Message::SetDashboardSection,
    Message::OpenProject,
    Message::CloseProject,
    Message::SetProjectsViewMode,
    Message::SetProjectSort,
    Message::OpenProjectMenu,
    Message::CloseProjectMenu,
    Message::StartRenameProject,
    Message::ToggleProjectFavorite,
    Message::DeleteProject,
    Message::ProjectActionDone,
    Message::OpenCreateProject,
    Message::CloseCreateProject,
    Message::NewProjectNameChanged,
    Message::SubmitCreateProject,
    Message::ProjectCreated,
    Message::DashboardSearchChanged,
    Message::BoardPreviewLoaded,
    Message::SetBoardViewMode,
    Message::SetBoardSort,
    Message::SetProjectFilter,
    Message::CursorMoved>;
using DashboardBoardsMessages = MessageTypes<
    Message::OpenCreateBoard,
    Message::CloseCreateBoard,
    Message::NewBoardTitleChanged,
    Message::SelectNewBoardProject,
    Message::SetNewBoardVisibility,
    Message::SubmitCreateBoard,
    Message::BoardCreated,
    Message::OpenImportBoard,
    Message::CloseImportBoard,
    Message::SelectImportProject,
    Message::ChooseImportFile,
    Message::SubmitImportBoard,
    Message::BoardImported,
    Message::UserProfileLoaded,
    Message::OwnAvatarLoaded,
    Message::ToggleUserMenu,
    Message::OpenAccountSettings,
    Message::DisplayNameChanged,
    Message::FirstNameChanged,
    Message::LastNameChanged,
    Message::SaveProfile,
    Message::ProfileSaved,
    Message::ChooseAvatar,
    Message::AvatarUploaded,
    Message::CurrentPasswordChanged,
    Message::NewPasswordChanged,
    Message::ConfirmPasswordChanged,
    Message::SubmitPasswordChange,
    Message::PasswordChangeDone,
    Message::OpenBoardMenu,
    Message::CloseBoardMenu,
    Message::StartRenameBoard,
    Message::RenameTextChanged,
    Message::SubmitRenameBoard,
    Message::BoardRenamed,
    Message::ToggleFavoriteBoard,
    Message::AskDeleteBoard,
    Message::CancelDeleteBoard,
    Message::ConfirmDeleteBoard,
    Message::BoardActionDone,
    Message::ExportBoard>;
using ShareAndExportMessages = MessageTypes<
    Message::BoardExportReady,
    Message::OpenShareDialog,
    Message::CloseShareDialog,
    Message::ShareMembersLoaded,
    Message::ShareSettingsLoaded,
    Message::ShareInviteQueryChanged,
    Message::ShareSearchDue,
    Message::ShareSearchResults,
    Message::SetInviteRole,
    Message::InviteMember,
    Message::ChangeMemberRole,
    Message::RemoveMember,
    Message::SetLinkAccess,
    Message::CopyShareLink,
    Message::CopyEmbedCode,
    Message::CopyFeedbackExpired,
    Message::ToggleEmbedSection,
    Message::ShareEmbedLoaded,
    Message::CreateEmbedCode,
    Message::RevokeEmbedCode,
    Message::ShareActionDone>;
using WindowMessages = MessageTypes<
    Message::WindowResized,
    Message::OpenNativeSurface,
    Message::NativeSurfaceFailed>;
using SelectionOperationsMessages = MessageTypes<
    Message::BoardMembersLoaded,
    Message::DeleteSelection,
    Message::ToggleLockSelection,
    Message::ReorderSelection,
    Message::ToggleSelectedMediaPlayback,
    Message::AlignSelection,
    Message::SetLayoutSortKey,
    Message::SetLayoutSortDirection,
    Message::GroupSelection,
    Message::UngroupSelection,
    Message::MergeTableCells>;
using LinkAndColorsMessages = MessageTypes<
    Message::ToggleLinkPopup,
    Message::LinkInputChanged,
    Message::SaveLink,
    Message::RemoveLink,
    Message::CopyElementLink,
    Message::ToggleCustomColorPicker,
    Message::CustomColorHexChanged,
    Message::PickCustomColor,
    Message::ColorFieldChanged,
    Message::ColorHueChanged,
    Message::PrefsLoaded>;
using PdfFileFlipCardMessages = MessageTypes<
    Message::SetPdfPage,
    Message::InsertPdfPages,
    Message::SaveSelectedFile,
    Message::ToggleFlipCardOrientation,
    Message::ChooseFlipCardImage,
    Message::ToggleFlipCardImageMode,
    Message::RemoveFlipCardImage>;
using PopupsAndTaskCardsMessages = MessageTypes<
    Message::TogglePopup,
    Message::SetTaskCardColor,
    Message::SelectTaskCardStatus,
    Message::ClearTaskCardStatus,
    Message::TaskCardStartDateInput,
    Message::TaskCardEndDateInput,
    Message::ApplyTaskCardDates,
    Message::ClearTaskCardDates,
    Message::SetTaskCardAssignee,
    Message::ClearTaskCardAssignee,
    Message::ToggleTaskCardTag,
    Message::TaskCardMembersLoaded,
    Message::TaskOptionsLoaded,
    Message::EditTaskOption,
    Message::TaskOptionNameChanged,
    Message::SubmitTaskOptionName,
    Message::SetTaskOptionColor,
    Message::DeleteTaskOption,
    Message::StartAddTaskOption,
    Message::CancelAddTaskOption,
    Message::NewTaskOptionNameChanged,
    Message::NewTaskOptionColorChanged,
    Message::SubmitNewTaskOption,
    Message::TaskOptionCreated,
    Message::TaskOptionChanged>;
using StyleSettersMessages = MessageTypes<
    Message::SetNodeShape,
    Message::SetBranchColor,
    Message::SetMindMapDirection,
    Message::SetMindMapAuto,
    Message::SetConnectorStyle,
    Message::SetFillColor,
    Message::SetFillOpacity,
    Message::SetStrokeColor,
    Message::SetStrokeWidth,
    Message::SetStrokeOpacity,
    Message::SetStrokeStyle,
    Message::SetTitleColor,
    Message::SetTitleFillColor,
    Message::SetTitleFillOpacity,
    Message::ToggleTextStyle,
    Message::SetTextAlign,
    Message::SetFontSize,
    Message::SetTextColor,
    Message::SetFontFamily,
    Message::SetVerticalAlign,
    Message::SetTextRotation,
    Message::SetLineHeight,
    Message::ToggleListStyle,
    Message::FontSizeInputChanged,
    Message::SubmitFontSizeInput,
    Message::LineHeightInputChanged,
    Message::SubmitLineHeightInput,
    Message::SetTextBgColor,
    Message::SetTextFillColor,
    Message::SetLineColor,
    Message::SetThickness,
    Message::SetOpacity,
    Message::SetLinePattern,
    Message::SetArrow,
    Message::SetArrowStyle,
    Message::SetLineType,
    Message::SetJoint>;
using SignInMessages = MessageTypes<
    Message::CurrentUserLoaded,
    Message::LoginFinished,
    Message::ShowEmailLogin,
    Message::HideEmailLogin,
    Message::LoginEmailChanged,
    Message::LoginPasswordChanged,
    Message::SubmitEmailLogin,
    Message::GoogleLoginPressed,
    Message::ProviderLoginPressed,
    Message::PublicSettingsLoaded,
    Message::OpenProviderLoginWindow,
    Message::ProviderLoginFailed,
    Message::Logout>;
using MediaBytesMessages = MessageTypes<
    Message::AudioBytesLoaded,
    Message::VideoBytesLoaded>;
using MediaAndTimerMessages = MessageTypes<
    Message::ToggleVideoPause,
    Message::ToggleVideoMute,
    Message::MediaSeekChanged,
    Message::MediaSeekReleased,
    Message::ToggleSidePanel,
    Message::ToggleTimerPanel,
    Message::StopTimer,
    Message::ToggleTimer,
    Message::ResetTimer,
    Message::AddTimerTime,
    Message::SetTimerDuration>;
using VotingMessages = MessageTypes<
    Message::OpenVotingSetup,
    Message::CloseVotingSetup,
    Message::SetVotesPerParticipant,
    Message::SetVotingMinutes,
    Message::ToggleVotingAnonymous,
    Message::StartVoting,
    Message::JoinVoting,
    Message::DeclineVoting,
    Message::EndVoting,
    Message::FinishMyVoting,
    Message::CloseVotingResults,
    Message::ToggleVotingParticipants,
    Message::VotingSearchChanged,
    Message::CloseVotingPanel,
    Message::VotingResponse>;
using ElementClipboardMessages = MessageTypes<
    Message::CopySelection,
    Message::PasteRequested,
    Message::ClipboardPasteRead>;
using TextClipboardMessages = MessageTypes<
    Message::NativeTextCopy,
    Message::NativeTextCut,
    Message::NativeTextPasteRequested,
    Message::NativeTextPasteRead>;
using BoardSettingsMessages = MessageTypes<
    Message::StartBoardTitleEdit,
    Message::BoardTitleInputChanged,
    Message::SubmitBoardTitle,
    Message::SetGridType,
    Message::SetBackgroundColor,
    Message::ExportPng,
    Message::ExportJpeg,
    Message::ExportSvg,
    Message::ExportPdf,
    Message::BoardImageExported,
    Message::DismissNotice,
    Message::HoverMenuItem,
    Message::ToggleStickerAuthors,
    Message::TogglePrivacyMode,
    Message::HoverObject,
    Message::ZoomToObject>;

// The board frame loop runs for a while after any message that is not a tick or a pointer
// movement.
void stamp_activity();

// Takes no message because Tick is the only variant in its list, so there is no kind to switch on.
AppTask update_tick(AppState& state);
// Covers more than tabs: Escape, keyboard focus moves, title bar presses and OpenBoard are routed
// here too, so a change to any of them belongs in this handler.
AppTask update_tabs(AppState& state, Message& message);
// Receives the request for a native surface as well as its failure, next to window resizes.
AppTask update_window(AppState& state, Message& message);
// Email and provider sign-in share this handler, both the presses that start them and the results,
// LoginFinished and ProviderLoginFailed. Logout is routed here as well.
AppTask update_sign_in(AppState& state, Message& message);
// Takes tool choice and tool settings, and also the messages that spawn frames, tables and
// animations. A setting changed in AppState still has to be handed to the board, which is what
// sync_board_tool is for.
AppTask update_tools(AppState& state, Message& message);
// Load results and user input arrive through the same handler in no fixed order, so a loaded item
// need not belong to the tab or search now on show.
AppTask update_pickers(AppState& state, Message& message);
// Font size and line height can come in two ways, set directly or typed and then submitted as
// separate messages, so a change to their rules has to cover both.
AppTask update_style_setters(AppState& state, Message& message);
// Handles the whole PopupsAndTaskCards list, so task card fields and task options come here along
// with TogglePopup.
AppTask update_popups(AppState& state, Message& message);
// Besides the zoom commands this list holds Undo and Redo, so these two arrive here and not with
// the selection operations.
AppTask update_board_header(AppState& state, Message& message);
// Handles copy, cut and paste of native text, apart from copied board elements. Its paste is split
// into a request and a read message, as the element clipboard's is.
AppTask update_text_clipboard(AppState& state, Message& message);
// Leaves AppState unused and works on the active board session, so with no active board both copy
// and paste do nothing.
AppTask update_element_clipboard(AppState& state, Message& message);
// Board image exports start and finish here, with BoardImageExported as the answer. ExportBoard
// and BoardExportReady are a separate path, split between the dashboard boards and share families.
AppTask update_board_settings(AppState& state, Message& message);
// Carries BoardMembersLoaded in addition to commands on the selected elements, so not every
// message here comes from a user's action on the selection.
AppTask update_selection_operations(AppState& state, Message& message);
// Seeking comes as separate changed and released messages, so a drag can be told apart from its
// end. Loaded audio and video bytes go to update_media_bytes instead.
AppTask update_media_and_timer(AppState& state, Message& message);
// The timer's state to the active board's other participants; dropped without a board or its
// outgoing queue.
void send_board_timer(const BoardTimer& timer);
// Setup, the running vote and its results all pass through here, and answers come back as the
// single VotingResponse variant.
AppTask update_voting(AppState& state, Message& message);
// Receives PrefsLoaded next to the link and colour edits. sync_preferences writes nothing before a
// successful load, so the handling of that message decides whether later colour changes can be
// saved.
AppTask update_link_colors(AppState& state, Message& message);

// Writes the colour lists to the service when they changed since the last write, after a
// successful load and with no write in flight; the tick calls it again when a write ends.
AppTask sync_preferences(AppState& state);
// PATCH /users/current/preferences with {"custom", "recent"}.
std::expected<void, std::string> patch_preferences(const std::string& api_base, const std::optional<std::string>& token,
                                                   const std::vector<std::string>& recent,
                                                   const std::vector<std::string>& custom);
// Only opening the dialog returns a task, the one that focuses the editor. The other messages
// finish their work in the state and the board before returning.
AppTask update_embed_editor(AppState& state, Message& message);

// The current tool's options object, and handing it with the tool to the shown board.
nlohmann::json tool_options(const AppState& state);
// Goes one way, from the state to the board: the state is const here, so call it after the state
// has been changed, not before.
void sync_board_tool(const AppState& state);
// Following a participant, summoning others and presenter mode share one handler, so changes to
// how one of them starts or stops can be weighed against the others in one place.
AppTask update_follow(AppState& state, Message& message);

// Also receives CursorMoved, whose position OpenProjectMenu later copies as the menu's anchor.
// BoardFetchDone is in its list but falls to the default case and changes nothing.
AppTask update_dashboard_projects(AppState& state, Message& message);
// Also holds board import, the account settings and the rename text. StartRenameProject fills the
// rename fields in update_dashboard_projects, but RenameTextChanged is routed here, so both
// handlers must agree on what those fields mean.
AppTask update_dashboard_boards(AppState& state, Message& message);
// The invite search is spread over three messages: the query change, ShareSearchDue and the
// results. Other edits can arrive between them, so results may answer an older query.
AppTask update_share_and_export(AppState& state, Message& message);
// Follows a report from opening the form through its text and attachments to SupportReportSent,
// which arrives as a message of its own after the submit.
AppTask update_support_report(AppState& state, Message& message);
// Handles UserAvatarLoaded alone. The signed-in user's own picture arrives as OwnAvatarLoaded in
// the dashboard boards family.
AppTask update_avatars(AppState& state, Message& message);
// Receives bytes loaded for audio and video, while playback controls go to update_media_and_timer.
AppTask update_media_bytes(AppState& state, Message& message);
// InsertMedia is its single variant. Picker items and web embeds have their own messages and do
// not pass through here.
AppTask update_media_insertion(AppState& state, Message& message);
// Joins three kinds of element, so PDF pages, saving a selected file and flip card images are all
// told apart by message kind inside one handler.
AppTask update_pdf_file_flip_card(AppState& state, Message& message);

}  // namespace tarvel::desktop
