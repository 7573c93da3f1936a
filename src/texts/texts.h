/*
 * Keeps the words of the user interface in a constexpr table, with one row per text and a Chinese
 * and an English column. A TextId is also the row's number: text() indexes the table with it, and
 * a check made while compiling stops the build when a row is out of place. worded() returns a text
 * with its brace names filled. State that has to survive a change of language keeps a Message,
 * which is an id with its values, and message() turns it into words once the language is known.
 * Adding a text therefore takes an enumerator and a row at the same position.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Every text that the programs show to a person, in one place, in each language. A text with a
// part that changes names it in braces, "{product}", and fill() puts the value in; nothing is
// assembled from pieces.
namespace kalderis::texts {

// The languages the texts are written in. Chinese is the first: a person whose desktop asks for
// neither reads it.
enum class Language : std::uint8_t { chinese, english };

// The release, as the build sets it.
inline constexpr std::string_view version = KALDERIS_VERSION;
// The product pattern below and catalogue rows such as welcomeNote and consentAction spell this
// word out themselves, so changing it here alone leaves them as they are.
inline constexpr std::string_view brand = "KALDERIS";
// The product: the brand word, one space and the model, in every language.
inline constexpr std::string_view product = "KALDERIS {model}";

// The texts by name.
enum class TextId : std::uint8_t {
    // The names carry no explicit numbers, so installerTitle is 0, deviceTitle is 1 and so on down
    // to menuEntryComment, 127. That number is the row in the catalogue, so inserting or moving a
    // name means doing the same to its row. The one-byte type leaves room up to 255.
    installerTitle,
    deviceTitle,
    installerSubtitle,
    deviceSubtitle,
    footer,
    installerCaption,
    deviceCaption,
    // The accessible name of an image: the installer walk looks for an object of role "image"
    // under these words, so it must make sense when heard and not seen.
    printerPicture,
    menuAbout,
    menuUninstall,
    menuQuit,
    // Stored values reach these three names through connectionNames and not by arithmetic on the
    // enumerators. They can move here, together with their rows, without changing what a stored 0,
    // 1 or 2 means.
    connectionUsb,
    connectionNetwork,
    connectionLater,
    // The five step names double as the {name} of stepDescription, as in "Step 2 of 5:
    // Connection", so they are short nouns and not commands.
    stepWelcome,
    stepConnection,
    stepConfirm,
    stepInstall,
    stepDone,
    welcomeHeading,
    welcomeBody,
    welcomeNote,
    connectionHeading,
    connectionBody,
    confirmHeading,
    // Three lines in one text: {product}, {version} and {connection} are all needed, and the
    // connection must be worded in the same language as the rest.
    confirmSummary,
    confirmNote,
    installingHeading,
    installingBody,
    installingWait,
    // The installer walk waits for these exact words, in both languages, as the error line of a
    // bundle without its package. A change of wording has to be made there too.
    packageNotOpened,
    doneHeading,
    alreadyInstalledHeading,
    doneBody,
    alreadyInstalledBody,
    doneNote,
    choiceNotStored,
    // {number} counts from 1, while stepNames is indexed from 0: the step at index 1 is heard as
    // "Step 2 of 5: Connection".
    stepDescription,
    tabDescription,
    // The same place as tabDescription but without the name. On a tab change the focus already
    // speaks the name, so the announcement says just "Tab 2 of 3"; using tabDescription there
    // would say the name twice.
    tabPlace,
    start,
    previous,
    next,
    // The Chinese words equal those of stepInstall, but the English differ: "Install" on the
    // button, "Installation" for the step. Merging ids because one column matches would lose that
    // difference.
    install,
    openPackage,
    finish,
    openSettings,
    cancel,
    tabDevice,
    tabConnection,
    tabSoftware,
    // The device link line is fixed wording with no brace name in it, so no value passed in can
    // change what it says.
    deviceInformation,
    openPrintSettings,
    connectionSettingsBody,
    saveSettings,
    saved,
    notSaved,
    softwareInformation,
    uninstallButton,
    ok,
    aboutText,
    printSettingsTitle,
    printSettingsText,
    uninstallQuestion,
    uninstallText,
    uninstallConfirm,
    movedToTrash,
    trashFailed,
    // {reason} goes on a line of its own after a finished sentence, so it has to be a full
    // sentence too. Rows such as trashReadOnly call the item just "it" and need a text before them
    // that names it.
    trashFailedBecause,
    trashTooSlow,
    trashWithoutService,
    trashWithoutHome,
    // {command} comes last and on its own line, so no quotation mark or full stop of the sentence
    // touches what a person would copy.
    trashNeedsAdministrator,
    trashWithoutRemover,
    trashConsentRefused,
    // Covers two causes at once, a refusal or no program able to ask for a password, and so offers
    // both the agent and a command. trashConsentRefused states a plain refusal and takes no
    // values.
    trashNotAuthorized,
    trashReadOnly,
    trashOtherFileSystem,
    // Authorization does not lift this refusal, so the words ask for a check first and the command
    // second. Keep that order when rewording.
    trashUnsafeLocation,
    trashUnusable,
    trashFailedWithCommand,
    diskFull,
    cannotWriteTarget,
    cannotOpenPackage,
    installCancelled,
    cannotAccess,
    notAnApplication,
    cannotMoveIntoPlace,
    cannotReplaceOlder,
    cannotLocate,
    targetMissing,
    cannotAccessTarget,
    notAFolder,
    noApplication,
    corruptPackage,
    unsafePackage,
    unsignedPackage,
    leftoverKept,
    menuEntryFailed,
    // Tells of a lasting effect and not of a failed installation: the later authorization dialog
    // falls back to a generic explanation.
    removalActionFailed,
    // Takes {path}, {folder} and {owner}. The folder that others can change is named apart from
    // the target, so both values are needed even when they are the same.
    unsafeTarget,
    targetNotAllowed,
    downgrade,
    // Joins a version and its serial, which keeps two releases of the same version apart: version
    // 1.2 with serial 7 reads "1.2 (release 7)".
    releaseName,
    installedReleaseUnknown,
    // Needs both {path}, where the older version belongs, and {kept}, where it is now. Without the
    // second a person could not find the copy.
    olderCopyKept,
    installBusy,
    unknownFailure,
    packageInstallerName,
    installTitle,
    installInto,
    // The English puts the number after "items:", so 1 reads as well as 12 and no plural form is
    // needed.
    packageDetail,
    installing,
    packageUnreadable,
    installSucceeded,
    installFailed,
    installedInto,
    close,
    // This text and the next three all take {path} and {command} and say that nothing was
    // installed. They differ in cause and so in remedy: authorization not given, no program to ask
    // for a password, authorization denied, and pkexec not installed.
    consentRefused,
    consentUnavailable,
    consentNotGranted,
    consentProgramMissing,
    // The same in both columns, because it is typed and not read. The three places stand without
    // quotation marks, so a value containing a space has to arrive already quoted for the shell,
    // or it would split into two arguments.
    administratorCommand,
    // Has no place for the model, unlike the window titles, so one wording serves whichever model
    // is installed.
    consentAction,
    consentQuestion,
    removeConsentAction,
    removeConsentQuestion,
    // Has to stay the last name, because textCount is worked out from it. New texts go above it.
    menuEntryComment,
};

// The last enumerator is 127, so the count is 128. If a name were added after menuEntryComment
// without changing this line, its row would be one too many for the array and would not compile;
// without a row, its id would index past the end.
inline constexpr std::size_t textCount = static_cast<std::size_t>(TextId::menuEntryComment) + 1;

// One row of the catalogue. The views point at string literals, which live as long as the program,
// so a row owns nothing and copies cheaply.
struct Entry {
    // The lookup does not read this; it is here so that inOrder() can compare it with the row's
    // position.
    TextId id;
    // Both columns have to use the same brace names, since a caller gives one list of values
    // whatever the language. The names may stand in a different order in each.
    std::string_view chinese;
    std::string_view english;
};

// The English words for the product's terms, one for each Chinese term wherever it stands:
// 设备软件: device software; 设备设置工具: device settings tool; 设备设置: device settings;
// 安装程序: installer; 系统安装程序: system installer; 安装包: package;
// 软件包安装器: package installer; 安装位置: install location; 目标文件夹: destination folder;
// 应用程序: Applications (the folder), application (the program); 连接方式, 连接选择: connection;
// 连接偏好: connection preference; 设备连接: device link; 废纸篓: Trash; 卸载: uninstall;
// 管理员授权: administrator authorization; 身份验证代理: authentication agent; 发行号: release.
// Quotation marks and ellipses are typographic in both languages. The English screens name a
// place or a copy without quotation marks: the system font draws them full-width.
inline constexpr std::array<Entry, textCount> catalogue{{
    {TextId::installerTitle, "{product} 安装程序", "{product} Installer"},
    {TextId::deviceTitle, "{product} 设备设置", "{product} Device Settings"},
    {TextId::installerSubtitle, "{product} · 设备软件安装", "{product} · Device Software Setup"},
    {TextId::deviceSubtitle, "{product} · 设备设置工具", "{product} · Device Settings Tool"},
    {TextId::footer, "版本 {version}", "Version {version}"},
    {TextId::installerCaption, "设备软件安装套件", "Device software installer"},
    {TextId::deviceCaption, "设备设置工具", "Device settings tool"},
    {TextId::printerPicture, "打印机", "Printer"},
    {TextId::menuAbout, "关于 {product}", "About {product}"},
    {TextId::menuUninstall, "卸载 {product}…", "Uninstall {product}…"},
    {TextId::menuQuit, "退出 {product}", "Quit {product}"},
    {TextId::connectionUsb, "USB 连接", "USB connection"},
    {TextId::connectionNetwork, "网络连接", "Network connection"},
    {TextId::connectionLater, "稍后配置", "Set up later"},
    {TextId::stepWelcome, "欢迎", "Welcome"},
    {TextId::stepConnection, "连接方式", "Connection"},
    {TextId::stepConfirm, "安装确认", "Confirmation"},
    {TextId::stepInstall, "安装", "Installation"},
    {TextId::stepDone, "完成", "Finish"},
    {TextId::welcomeHeading, "欢迎使用安装向导", "Welcome to the Installer"},
    {TextId::welcomeBody, "本程序将安装 {product} 的设备设置软件。",
     "This program installs the {product} device settings software."},
    {TextId::welcomeNote, "请先关闭正在运行的 KALDERIS 软件，再继续安装。",
     "Quit any KALDERIS software that is running before you continue."},
    {TextId::connectionHeading, "选择连接方式", "Choose a Connection"},
    {TextId::connectionBody, "选择准备使用的连接方式。此选项会保存为设备软件的设置偏好。",
     "Choose the connection you will use. The choice is saved as a preference of the device "
     "software."},
    {TextId::confirmHeading, "准备安装", "Ready to Install"},
    {TextId::confirmSummary, "设备型号：{product}\n软件版本：{version}\n连接选择：{connection}",
     "Device model: {product}\nSoftware version: {version}\nConnection: {connection}"},
    {TextId::confirmNote, "安装位置：应用程序\n下一步会打开 macOS 系统安装程序。",
     "Install location: Applications\nThe next step opens the macOS system installer."},
    {TextId::installingHeading, "正在安装设备软件", "Installing the Device Software"},
    {TextId::installingBody, "请在系统安装程序中完成安装。",
     "Finish the installation in the system installer."},
    {TextId::installingWait, "等待系统安装程序完成文件安装…",
     "Waiting for the system installer to install the files…"},
    {TextId::packageNotOpened, "无法打开安装文件，请重新打开此安装包。",
     "The installation file cannot be opened. Open this package again."},
    {TextId::doneHeading, "安装完成", "Installation Complete"},
    {TextId::alreadyInstalledHeading, "当前版本已安装", "This Version Is Installed"},
    {TextId::doneBody, "{product} 设备软件已安装。", "The {product} device software is installed."},
    {TextId::alreadyInstalledBody, "已在“应用程序”中找到此版本设备软件。",
     "This version of the device software is already in Applications."},
    {TextId::doneNote, "连接选择：{connection}\n可从“应用程序”打开设备设置工具。",
     "Connection: {connection}\nOpen the device settings tool from Applications."},
    {TextId::choiceNotStored, "无法把连接选择“{connection}”保存为设置偏好。",
     "The connection choice was not saved: {connection}."},
    {TextId::stepDescription, "第 {number} 步，共 {count} 步：{name}",
     "Step {number} of {count}: {name}"},
    {TextId::tabDescription, "第 {number} 个标签页，共 {count} 个：{name}",
     "Tab {number} of {count}: {name}"},
    {TextId::tabPlace, "第 {number} 个标签页，共 {count} 个", "Tab {number} of {count}"},
    {TextId::start, "开始设置", "Start Setup"},
    {TextId::previous, "上一步", "Back"},
    {TextId::next, "下一步", "Next"},
    {TextId::install, "安装", "Install"},
    {TextId::openPackage, "打开系统安装程序", "Open System Installer"},
    {TextId::finish, "完成", "Finish"},
    {TextId::openSettings, "打开设备设置", "Open Settings"},
    {TextId::cancel, "取消", "Cancel"},
    {TextId::tabDevice, "设备信息", "Device Information"},
    {TextId::tabConnection, "连接设置", "Connection Settings"},
    {TextId::tabSoftware, "软件信息", "Software Information"},
    {TextId::deviceInformation,
     "设备型号：{product}\n连接选择：{connection}\n设备连接：待确认\n软件版本：{version}",
     "Device model: {product}\nConnection: {connection}\nDevice link: not yet confirmed\nSoftware "
     "version: {version}"},
    {TextId::openPrintSettings, "打开系统打印设置", "Open System Print Settings"},
    {TextId::connectionSettingsBody, "选择此工具保存的连接偏好。",
     "Choose the connection preference that this tool saves."},
    {TextId::saveSettings, "保存设置", "Save Settings"},
    {TextId::saved, "连接偏好已保存。", "The connection preference is saved."},
    {TextId::notSaved, "无法保存连接偏好。", "The connection preference cannot be saved."},
    {TextId::softwareInformation,
     "{product} 设备设置工具\n版本：{version}\n运行平台：macOS\n安装位置：{location}",
     "{product} device settings tool\nVersion: {version}\nPlatform: macOS\nInstall location: "
     "{location}"},
    {TextId::uninstallButton, "卸载…", "Uninstall…"},
    {TextId::ok, "好", "OK"},
    {TextId::aboutText, "设备软件\n版本 {version}", "Device software\nVersion {version}"},
    {TextId::printSettingsTitle, "打开打印设置", "Open Print Settings"},
    {TextId::printSettingsText, "请打开系统设置，选择“打印机与扫描仪”。",
     "Open System Settings and choose “Printers & Scanners”."},
    {TextId::uninstallQuestion, "卸载 {product}？", "Uninstall {product}?"},
    {TextId::uninstallText, "设备软件将被移到废纸篓。",
     "The device software will be moved to the Trash."},
    {TextId::uninstallConfirm, "卸载", "Uninstall"},
    {TextId::movedToTrash, "“{item}”已移到废纸篓。", "{item} was moved to the Trash."},
    {TextId::trashFailed, "“{item}”无法移到废纸篓。", "“{item}” cannot be moved to the Trash."},
    {TextId::trashFailedBecause, "“{item}”无法移到废纸篓。\n{reason}",
     "“{item}” cannot be moved to the Trash.\n{reason}"},
    {TextId::trashTooSlow, "“{item}”无法移到废纸篓：移动没有在限定时间内完成。",
     "“{item}” cannot be moved to the Trash: the move did not finish in the time allowed."},
    {TextId::trashWithoutService, "无法使用系统的废纸篓服务。",
     "The Trash service of the system cannot be used."},
    {TextId::trashWithoutHome, "无法使用废纸篓：找不到用户的主文件夹。",
     "The Trash cannot be used: the home folder of the user cannot be found."},
    {TextId::trashNeedsAdministrator,
     "只有管理员可以移动它，但本机无法请求管理员授权。请安装 pkexec 和 polkit "
     "身份验证代理后重试，或者请管理员运行：\n{command}",
     "Only an administrator can move it, but this computer cannot ask for administrator "
     "authorization. Install pkexec and a polkit authentication agent and try again, or ask an "
     "administrator to run:\n{command}"},
    {TextId::trashWithoutRemover,
     "只有管理员可以移动它，但这个副本缺少卸载助手程序。请管理员运行：\n{command}",
     "Only an administrator can move it, but this copy lacks its uninstall helper. Ask an "
     "administrator to run:\n{command}"},
    {TextId::trashConsentRefused, "没有获得管理员授权，它仍在原来的位置，没有任何改动。",
     "Administrator authorization was not given; it stays where it was, unchanged."},
    {TextId::trashNotAuthorized,
     "没有获得管理员授权（授权被拒绝，或者没有可以询问密码的程序），它仍在原来的位置。"
     "请安装 polkit 身份验证代理后重试，或者在终端中运行：\n{command}",
     "Administrator authorization was not given (it was refused, or no program can ask for a "
     "password); it stays where it was. Install a polkit authentication agent and try again, or "
     "run in a terminal:\n{command}"},
    {TextId::trashReadOnly,
     "它所在的文件系统是只读的，无法移动。请先把该文件系统挂载为可写，然后重试。",
     "The file system it is on is read-only, so it cannot be moved. Mount that file system as "
     "writable, then try again."},
    {TextId::trashOtherFileSystem,
     "它所在的文件系统上无法使用废纸篓。如果要删除它，请运行：\n{command}",
     "The Trash cannot be used on the file system it is on. To delete it, run:\n{command}"},
    {TextId::trashUnsafeLocation,
     "它或它上层的文件夹可以被管理员以外的用户改动，即使有管理员授权也不会移动它。"
     "请管理员检查后运行：\n{command}",
     "It, or a folder above it, can be changed by users other than administrators, so it is not "
     "moved even with administrator authorization. Ask an administrator to check it, then "
     "run:\n{command}"},
    {TextId::trashUnusable,
     "这个磁盘上您的废纸篓文件夹不属于您，或者不是文件夹，因此无法使用。请管理员运行：\n{command}",
     "Your Trash folder on this disk is not yours, or is not a folder, so it cannot be used. Ask "
     "an administrator to run:\n{command}"},
    {TextId::trashFailedWithCommand, "“{item}”无法移到废纸篓。请管理员运行：\n{command}",
     "“{item}” cannot be moved to the Trash. Ask an administrator to run:\n{command}"},
    {TextId::diskFull, "磁盘空间不足，无法完成安装。",
     "There is not enough disk space to finish the installation."},
    {TextId::cannotWriteTarget, "无法写入目标文件夹“{path}”。",
     "Cannot write to the destination folder “{path}”."},
    {TextId::cannotOpenPackage, "无法打开安装包“{path}”。", "Cannot open the package “{path}”."},
    {TextId::installCancelled, "安装已取消。", "The installation was cancelled."},
    {TextId::cannotAccess, "无法访问“{path}”。", "Cannot access “{path}”."},
    {TextId::notAnApplication, "“{path}”已存在，但不是应用程序；安装不会替换它。",
     "“{path}” exists but is not an application; the installation will not replace it."},
    {TextId::cannotMoveIntoPlace, "无法将应用程序放到“{path}”。",
     "Cannot put the application at “{path}”."},
    {TextId::cannotReplaceOlder, "无法替换已安装的旧版本“{path}”。",
     "Cannot replace the older installed version “{path}”."},
    {TextId::cannotLocate, "无法确定安装包和目标文件夹的位置。",
     "Cannot tell where the package and the destination folder are."},
    {TextId::targetMissing, "目标文件夹“{path}”不存在。",
     "The destination folder “{path}” does not exist."},
    {TextId::cannotAccessTarget, "无法访问目标文件夹“{path}”。",
     "Cannot access the destination folder “{path}”."},
    {TextId::notAFolder, "“{path}”不是文件夹。", "“{path}” is not a folder."},
    {TextId::noApplication, "安装包中没有可安装的应用程序。",
     "The package holds no application to install."},
    {TextId::corruptPackage, "安装包已损坏或不完整。", "The package is damaged or incomplete."},
    {TextId::unsafePackage, "安装包中含有不安全的内容，已拒绝安装。",
     "The package holds unsafe content; the installation was refused."},
    {TextId::unsignedPackage, "安装包没有有效的签名，已拒绝安装。",
     "The package has no valid signature; the installation was refused."},
    {TextId::leftoverKept, "一次中断的安装留下的临时文件夹无法移除，请管理员检查后删除。",
     "A temporary folder left by an interrupted installation cannot be removed; ask an "
     "administrator to check it and delete it."},
    {TextId::menuEntryFailed, "无法把应用程序加入应用程序菜单。",
     "Cannot add the application to the applications menu."},
    {TextId::removalActionFailed,
     "无法写入卸载时请求管理员授权所用的说明；卸载时授权对话框将只显示通用的说明。",
     "Cannot write the explanation used to ask for administrator authorization when uninstalling; "
     "the authorization dialog will show only a generic explanation."},
    {TextId::unsafeTarget,
     "不能以管理员身份安装到“{path}”：文件夹“{folder}"
     "”（所有者 {owner}）可以被管理员以外的用户改动。",
     "Cannot install to “{path}” as an administrator: the folder “{folder}” (owner {owner}) can be "
     "changed by users other than administrators."},
    {TextId::targetNotAllowed, "以管理员身份只能安装到“{allowed}”，不能安装到“{path}”。",
     "As an administrator, the installation can go only to “{allowed}”, not to “{path}”."},
    {TextId::downgrade,
     "已安装的版本 {installed} 比安装包中的版本 {offered} 新，安装不会换成旧版本。",
     "The installed version {installed} is newer than the version {offered} in the package; the "
     "installation will not go back to an older version."},
    {TextId::releaseName, "{version}（发行号 {serial}）", "{version} (release {serial})"},
    {TextId::installedReleaseUnknown, "无法确认“{path}”中已安装的版本，安装不会替换它。",
     "Cannot confirm the version installed at “{path}”; the installation will not replace it."},
    {TextId::olderCopyKept, "无法放回旧版本“{path}”；它保存在“{kept}”。",
     "Cannot put back the older version “{path}”; it is kept at “{kept}”."},
    {TextId::installBusy, "另一个安装正在写入“{path}”，请稍后再试。",
     "Another installation is writing to “{path}”; try again later."},
    {TextId::unknownFailure, "安装失败，原因不明（退出状态 {status}）。",
     "The installation failed for an unknown reason (exit status {status})."},
    {TextId::packageInstallerName, "{product} 软件包安装器", "{product} Package Installer"},
    {TextId::installTitle, "安装 {name}", "Install {name}"},
    {TextId::installInto, "将把“{name}”安装到文件夹“{path}”。",
     "“{name}” will be installed in the folder “{path}”."},
    {TextId::packageDetail, "安装包：{path}（{count} 个项目，共 {size}）",
     "Package: {path} (items: {count}, size: {size})"},
    {TextId::installing, "正在安装…", "Installing…"},
    {TextId::packageUnreadable, "无法读取安装包", "Cannot read the package"},
    {TextId::installSucceeded, "安装成功", "Installation succeeded"},
    {TextId::installFailed, "安装失败", "Installation failed"},
    {TextId::installedInto, "“{name}”已安装到“{path}”。", "“{name}” was installed in “{path}”."},
    {TextId::close, "关闭", "Close"},
    {TextId::consentRefused,
     "没有获得管理员授权，未安装到“{path}”，也没有写入任何内容；如需安装，请重新打开安装包并授权，"
     "或请管理员在终端中运行“{command}”。",
     "Administrator authorization was not given; nothing was installed in “{path}” and nothing was "
     "written. To install, open the package again and authorize it, or ask an administrator to run "
     "“{command}” in a terminal."},
    {TextId::consentUnavailable,
     "无法请求管理员授权（没有可以询问密码的程序），未安装到“{path}”；请安装并启动桌面的“polkit”"
     "身份验证代理后重新打开安装包，或请管理员在终端中运行“{command}”。",
     "Cannot ask for administrator authorization (no program can ask for a password); nothing was "
     "installed in “{path}”. Install and start the “polkit” authentication agent of the desktop, "
     "then open the package again, or ask an administrator to run “{command}” in a terminal."},
    {TextId::consentNotGranted,
     "没有通过管理员授权（密码不正确，或系统的规则不允许此用户安装），未安装到“{path}”；"
     "请重新打开安装包再试，或请管理员在终端中运行“{command}”。",
     "Administrator authorization was not granted (a wrong password, or the rules of the system do "
     "not let this user install); nothing was installed in “{path}”. Open the package again to "
     "retry, or ask an administrator to run “{command}” in a terminal."},
    {TextId::consentProgramMissing,
     "无法请求管理员授权（没有安装“pkexec”），未安装到“{path}”；请安装“pkexec”和桌面的“polkit”"
     "身份验证代理后重新打开安装包，或请管理员在终端中运行“{command}”。",
     "Cannot ask for administrator authorization (“pkexec” is not installed); nothing was "
     "installed in “{path}”. Install “pkexec” and the “polkit” authentication agent of the "
     "desktop, then open the package again, or ask an administrator to run “{command}” in a "
     "terminal."},
    {TextId::administratorCommand, "sudo {installer} --confirm --target {target} {package}",
     "sudo {installer} --confirm --target {target} {package}"},
    {TextId::consentAction, "安装 KALDERIS 设备软件", "Install the KALDERIS device software"},
    {TextId::consentQuestion, "要把 KALDERIS 设备软件安装到“{path}”，需要管理员授权。",
     "Administrator authorization is required to install the KALDERIS device software in "
     "“{path}”."},
    {TextId::removeConsentAction, "把 KALDERIS 设备设置工具移到废纸篓",
     "Move the KALDERIS device settings tool to the Trash"},
    {TextId::removeConsentQuestion, "要把“{path}”移到您的废纸篓，需要管理员授权。",
     "Administrator authorization is required to move “{path}” to your Trash."},
    {TextId::menuEntryComment, "打印机设备设置", "Printer device settings"},
}};

// Each text stands at its own name's place, so a lookup is an index.
consteval bool inOrder() {
    // Runs while compiling and costs nothing at run time. Row 2, for example, must carry
    // installerSubtitle, whose value is 2.
    for (std::size_t index = 0; index < catalogue.size(); ++index) {
        // Swapped or repeated rows put some id off its index. A row left out in the middle shifts
        // those after it, and one left out at the end leaves a zeroed element whose id is 0 at
        // index 127, so both cases fail here.
        if (static_cast<std::size_t>(catalogue[index].id) != index)
            return false;
    }
    // Just the ids have been compared: matching brace names and filled columns remain the editor's
    // job.
    return true;
}
// Together with the array's fixed size this covers both directions: too many rows do not fit the
// array, too few fail the check.
static_assert(inOrder(), "the catalogue lists every text once, in the order of TextId");

// The text `id` in `language`.
constexpr std::string_view text(TextId id, Language language) {
    // There is no range check, so `id` must be a declared name; a larger number cast to TextId
    // would read past the table.
    const Entry& entry = catalogue[static_cast<std::size_t>(id)];
    // Whatever is not English gets Chinese, so a third language needs its own column and its own
    // branch here. The result still has its braces and stays valid for the whole program.
    return language == Language::english ? entry.english : entry.chinese;
}

// The connection choices, in the order of their stored values 0, 1 and 2.
inline constexpr std::array<TextId, 3> connectionNames = {
    TextId::connectionUsb, TextId::connectionNetwork, TextId::connectionLater};
// The installer's steps.
inline constexpr std::array<TextId, 5> stepNames = {TextId::stepWelcome, TextId::stepConnection,
                                                    TextId::stepConfirm, TextId::stepInstall,
                                                    TextId::stepDone};
// The device settings tool's tabs.
inline constexpr std::array<TextId, 3> tabNames = {TextId::tabDevice, TextId::tabConnection,
                                                   TextId::tabSoftware};

// A value for a named place of a text.
using Fill = std::pair<std::string_view, std::string_view>;

// `pattern` with every "{name}" replaced by the value given for it; a name without a value stays
// as it is, so a missing value shows rather than vanishes.
std::string fill(std::string_view pattern, std::initializer_list<Fill> values);
// For values collected at run time, where a braced list cannot be written. A Fill holds views, so
// the strings behind it must live until the call returns; the result is a string of its own. Given
// a number of 2 and no count, "Tab {number} of {count}" becomes "Tab 2 of {count}".
std::string fill(std::string_view pattern, std::span<const Fill> values);
// The text `id` in `language`, filled.
std::string worded(TextId id, Language language, std::initializer_list<Fill> values = {});

// The status lines that a state can hold, by name; message() words them.
enum class MessageId : std::uint8_t {
    // Stands first so that it is the zero value, and means that there is no line to show.
    none,
    // From here on the names repeat those of TextId but not their numbers: saved is 1 here and 55
    // there. A cast from one to the other would pick the wrong text.
    saved,
    notSaved,
    packageNotOpened,
    choiceNotStored,
    movedToTrash
};

// A status line as the state holds it: which text, and the values of its named places. A value
// that is itself a text (a connection's name) is held by its id and worded with the line.
struct Message {
    MessageId id = MessageId::none;
    // Owned strings, unlike the views in Fill, because a state keeps the line long after the call
    // that made it.
    std::vector<std::pair<std::string, std::string>> values{};
    // Holding connectionUsb here and not its words lets the same line read "USB 连接" or "USB
    // connection", whichever language it is worded in.
    std::vector<std::pair<std::string, TextId>> textValues{};

    // Looks at the id alone: values left in a line whose id is none do not make it count as
    // something to show.
    bool empty() const { return id == MessageId::none; }
    // Compares the id and both lists, element by element and in order, so the same values listed
    // in another order make a different line. The language plays no part.
    bool operator==(const Message&) const = default;
};

// The line's words in `language`; empty for none.
std::string message(const Message& line, Language language);

} // namespace kalderis::texts
