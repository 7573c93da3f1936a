#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Every text that the programs show to a person, in one place. A text with a part that changes
// names it in braces, "{product}", and fill() puts the value in; nothing is assembled from pieces.
namespace kalderis::texts {

// The release, as the build sets it.
inline constexpr std::string_view version = KALDERIS_VERSION;
inline constexpr std::string_view brand = "KALDERIS";
// The product: the brand word, one space and the model.
inline constexpr std::string_view product = "KALDERIS {model}";

// Window titles, subtitles, the footer and the illustration's caption.
inline constexpr std::string_view installerTitle = "{product} 安装程序";
inline constexpr std::string_view deviceTitle = "{product} 设备设置";
inline constexpr std::string_view installerSubtitle = "{product} · 设备软件安装";
inline constexpr std::string_view deviceSubtitle = "{product} · 设备设置工具";
inline constexpr std::string_view footer = "版本 {version}";
inline constexpr std::string_view installerCaption = "设备软件安装套件";
inline constexpr std::string_view deviceCaption = "设备设置工具";
inline constexpr std::string_view printerPicture = "打印机";

// The menu.
inline constexpr std::string_view menuAbout = "关于 {product}";
inline constexpr std::string_view menuUninstall = "卸载 {product}…";
inline constexpr std::string_view menuQuit = "退出 {product}";

// The connection choices, in the order of their stored values 0, 1 and 2.
inline constexpr std::array<std::string_view, 3> connectionNames = {"USB 连接", "网络连接",
                                                                    "稍后配置"};

// The installer's steps.
inline constexpr std::array<std::string_view, 5> stepNames = {"欢迎", "连接方式", "安装确认",
                                                              "安装", "完成"};
inline constexpr std::string_view welcomeHeading = "欢迎使用安装向导";
inline constexpr std::string_view welcomeBody = "本程序将安装 {product} 的设备设置软件。";
inline constexpr std::string_view welcomeNote = "请先关闭正在运行的 KALDERIS 软件，再继续安装。";
inline constexpr std::string_view connectionHeading = "选择连接方式";
inline constexpr std::string_view connectionBody =
    "选择准备使用的连接方式。此选项会保存为设备软件的设置偏好。";
inline constexpr std::string_view confirmHeading = "准备安装";
inline constexpr std::string_view confirmSummary =
    "设备型号：{product}\n软件版本：{version}\n连接选择：{connection}";
inline constexpr std::string_view confirmNote =
    "安装位置：应用程序\n下一步会打开 macOS 系统安装程序。";
inline constexpr std::string_view installingHeading = "正在安装设备软件";
inline constexpr std::string_view installingBody = "请在系统安装程序中完成安装。";
inline constexpr std::string_view installingWait = "等待系统安装程序完成文件安装…";
inline constexpr std::string_view packageNotOpened = "无法打开安装文件，请重新打开此安装包。";
inline constexpr std::string_view doneHeading = "安装完成";
inline constexpr std::string_view alreadyInstalledHeading = "当前版本已安装";
inline constexpr std::string_view doneBody = "{product} 设备软件已安装。";
inline constexpr std::string_view alreadyInstalledBody = "已在“应用程序”中找到此版本设备软件。";
inline constexpr std::string_view doneNote =
    "连接选择：{connection}\n可从“应用程序”打开设备设置工具。";
inline constexpr std::string_view choiceNotStored = "无法把连接选择“{connection}”保存为设置偏好。";

// What the window tells a screen reader about the screen it shows.
inline constexpr std::string_view stepDescription = "第 {number} 步，共 {count} 步：{name}";
inline constexpr std::string_view tabDescription = "第 {number} 个标签页，共 {count} 个：{name}";
// A tab's place alone, for when the focus on its segment has just said its name.
inline constexpr std::string_view tabPlace = "第 {number} 个标签页，共 {count} 个";

// The installer's buttons.
inline constexpr std::string_view start = "开始设置";
inline constexpr std::string_view previous = "上一步";
inline constexpr std::string_view next = "下一步";
inline constexpr std::string_view install = "安装";
inline constexpr std::string_view openPackage = "打开系统安装程序";
inline constexpr std::string_view finish = "完成";
inline constexpr std::string_view openSettings = "打开设备设置";
inline constexpr std::string_view cancel = "取消";

// The device settings tool's tabs.
inline constexpr std::array<std::string_view, 3> tabNames = {"设备信息", "连接设置", "软件信息"};
inline constexpr std::string_view deviceInformation =
    "设备型号：{product}\n连接选择：{connection}\n设备连接：待确认\n软件版本：{version}";
inline constexpr std::string_view openPrintSettings = "打开系统打印设置";
inline constexpr std::string_view connectionSettingsBody = "选择此工具保存的连接偏好。";
inline constexpr std::string_view saveSettings = "保存设置";
inline constexpr std::string_view saved = "连接偏好已保存。";
inline constexpr std::string_view notSaved = "无法保存连接偏好。";
inline constexpr std::string_view softwareInformation =
    "{product} 设备设置工具\n版本：{version}\n运行平台：macOS\n安装位置：{location}";
inline constexpr std::string_view uninstallButton = "卸载…";

// Alerts.
inline constexpr std::string_view ok = "好";
inline constexpr std::string_view aboutText = "设备软件\n版本 {version}";
inline constexpr std::string_view printSettingsTitle = "打开打印设置";
inline constexpr std::string_view printSettingsText = "请打开系统设置，选择“打印机与扫描仪”。";
inline constexpr std::string_view uninstallQuestion = "卸载 {product}？";
inline constexpr std::string_view uninstallText = "设备软件将被移到废纸篓。";
inline constexpr std::string_view uninstallConfirm = "卸载";
inline constexpr std::string_view movedToTrash = "“{item}”已移到废纸篓。";
inline constexpr std::string_view trashFailed = "“{item}”无法移到废纸篓。";
inline constexpr std::string_view trashFailedBecause = "“{item}”无法移到废纸篓。\n{reason}";
inline constexpr std::string_view trashTooSlow =
    "“{item}”无法移到废纸篓：移动没有在限定时间内完成。";
inline constexpr std::string_view trashWithoutService = "无法使用系统的废纸篓服务。";
inline constexpr std::string_view trashWithoutHome = "无法使用废纸篓：找不到用户的主文件夹。";
inline constexpr std::string_view trashNeedsAdministrator =
    "只有管理员可以移动它，但本机无法请求管理员授权。请安装 pkexec 和 polkit "
    "身份验证代理后重试，或者请管理员运行：\n{command}";
inline constexpr std::string_view trashWithoutRemover =
    "只有管理员可以移动它，但这个副本缺少卸载助手程序。请管理员运行：\n{command}";
inline constexpr std::string_view trashConsentRefused =
    "没有获得管理员授权，它仍在原来的位置，没有任何改动。";
inline constexpr std::string_view trashNotAuthorized =
    "没有获得管理员授权（授权被拒绝，或者没有可以询问密码的程序），它仍在原来的位置。"
    "请安装 polkit 身份验证代理后重试，或者在终端中运行：\n{command}";
inline constexpr std::string_view trashReadOnly =
    "它所在的文件系统是只读的，无法移动。请先把该文件系统挂载为可写，然后重试。";
inline constexpr std::string_view trashOtherFileSystem =
    "它所在的文件系统上无法使用废纸篓。如果要删除它，请运行：\n{command}";
inline constexpr std::string_view trashUnsafeLocation =
    "它或它上层的文件夹可以被管理员以外的用户改动，即使有管理员授权也不会移动它。"
    "请管理员检查后运行：\n{command}";
inline constexpr std::string_view trashUnusable =
    "这个磁盘上您的废纸篓文件夹不属于您，或者不是文件夹，因此无法使用。请管理员运行：\n{command}";
inline constexpr std::string_view trashFailedWithCommand =
    "“{item}”无法移到废纸篓。请管理员运行：\n{command}";

// The package installer's errors. A path is put in as {path}.
inline constexpr std::string_view diskFull = "磁盘空间不足，无法完成安装。";
inline constexpr std::string_view cannotWriteTarget = "无法写入目标文件夹“{path}”。";
inline constexpr std::string_view cannotOpenPackage = "无法打开安装包“{path}”。";
inline constexpr std::string_view installCancelled = "安装已取消。";
inline constexpr std::string_view cannotAccess = "无法访问“{path}”。";
inline constexpr std::string_view notAnApplication =
    "“{path}”已存在，但不是应用程序；安装不会替换它。";
inline constexpr std::string_view cannotMoveIntoPlace = "无法将应用程序放到“{path}”。";
inline constexpr std::string_view cannotReplaceOlder = "无法替换已安装的旧版本“{path}”。";
inline constexpr std::string_view cannotLocate = "无法确定安装包和目标文件夹的位置。";
inline constexpr std::string_view targetMissing = "目标文件夹“{path}”不存在。";
inline constexpr std::string_view cannotAccessTarget = "无法访问目标文件夹“{path}”。";
inline constexpr std::string_view notAFolder = "“{path}”不是文件夹。";
inline constexpr std::string_view noApplication = "安装包中没有可安装的应用程序。";
inline constexpr std::string_view corruptPackage = "安装包已损坏或不完整。";
inline constexpr std::string_view unsafePackage = "安装包中含有不安全的内容，已拒绝安装。";
inline constexpr std::string_view unsignedPackage = "安装包没有有效的签名，已拒绝安装。";
inline constexpr std::string_view leftoverKept =
    "一次中断的安装留下的临时文件夹无法移除，请管理员检查后删除。";
inline constexpr std::string_view menuEntryFailed = "无法把应用程序加入应用程序菜单。";
inline constexpr std::string_view removalActionFailed =
    "无法写入卸载时请求管理员授权所用的说明；卸载时授权对话框将只显示通用的说明。";
inline constexpr std::string_view unsafeTarget = "不能以管理员身份安装到“{path}”：文件夹“{folder}"
                                                 "”（所有者 {owner}）可以被管理员以外的用户改动。";
inline constexpr std::string_view targetNotAllowed =
    "以管理员身份只能安装到“{allowed}”，不能安装到“{path}”。";
inline constexpr std::string_view downgrade =
    "已安装的版本 {installed} 比安装包中的版本 {offered} 新，安装不会换成旧版本。";
inline constexpr std::string_view releaseName = "{version}（发行号 {serial}）";
inline constexpr std::string_view installedReleaseUnknown =
    "无法确认“{path}”中已安装的版本，安装不会替换它。";
inline constexpr std::string_view olderCopyKept = "无法放回旧版本“{path}”；它保存在“{kept}”。";
inline constexpr std::string_view installBusy = "另一个安装正在写入“{path}”，请稍后再试。";
inline constexpr std::string_view unknownFailure = "安装失败，原因不明（退出状态 {status}）。";

// The package installer's window, and the name a screen reader gives the program.
inline constexpr std::string_view packageInstallerName = "{product} 软件包安装器";
inline constexpr std::string_view installTitle = "安装 {name}";
inline constexpr std::string_view installInto = "将把“{name}”安装到文件夹“{path}”。";
inline constexpr std::string_view packageDetail = "安装包：{path}（{count} 个项目，共 {size}）";
inline constexpr std::string_view installing = "正在安装…";
inline constexpr std::string_view packageUnreadable = "无法读取安装包";
inline constexpr std::string_view installSucceeded = "安装成功";
inline constexpr std::string_view installFailed = "安装失败";
inline constexpr std::string_view installedInto = "“{name}”已安装到“{path}”。";
inline constexpr std::string_view close = "关闭";
// Where no consent could be had: why, and what the person can do instead. {command} is
// administratorCommand filled in.
inline constexpr std::string_view consentRefused =
    "没有获得管理员授权，未安装到“{path}”，也没有写入任何内容；如需安装，请重新打开安装包并授权，"
    "或请管理员在终端中运行“{command}”。";
inline constexpr std::string_view consentUnavailable =
    "无法请求管理员授权（没有可以询问密码的程序），未安装到“{path}”；请安装并启动桌面的“polkit”"
    "身份验证代理后重新打开安装包，或请管理员在终端中运行“{command}”。";
inline constexpr std::string_view consentNotGranted =
    "没有通过管理员授权（密码不正确，或系统的规则不允许此用户安装），未安装到“{path}”；"
    "请重新打开安装包再试，或请管理员在终端中运行“{command}”。";
inline constexpr std::string_view consentProgramMissing =
    "无法请求管理员授权（没有安装“pkexec”），未安装到“{path}”；请安装“pkexec”和桌面的“polkit”"
    "身份验证代理后重新打开安装包，或请管理员在终端中运行“{command}”。";
// The command that installs the package as an administrator, without a window.
inline constexpr std::string_view administratorCommand =
    "sudo {installer} --confirm --target {target} {package}";

// What the administrator's consent dialog says when the package installer asks for it.
inline constexpr std::string_view consentAction = "安装 KALDERIS 设备软件";
inline constexpr std::string_view consentQuestion =
    "要把 KALDERIS 设备软件安装到“{path}”，需要管理员授权。";
// ... and when the device settings tool asks to move a copy installed for everyone.
inline constexpr std::string_view removeConsentAction = "把 KALDERIS 设备设置工具移到废纸篓";
inline constexpr std::string_view removeConsentQuestion =
    "要把“{path}”移到您的废纸篓，需要管理员授权。";

// The menu entry that an installed device settings tool gets on Linux.
inline constexpr std::string_view menuEntryComment = "打印机设备设置";

// A value for a named place of a text.
using Fill = std::pair<std::string_view, std::string_view>;

// `pattern` with every "{name}" replaced by the value given for it; a name without a value stays
// as it is, so a missing value shows rather than vanishes.
std::string fill(std::string_view pattern, std::initializer_list<Fill> values);
std::string fill(std::string_view pattern, std::span<const Fill> values);

// The status lines that a state can hold, by name; message() words them.
enum class MessageId : std::uint8_t {
    none,
    saved,
    notSaved,
    packageNotOpened,
    choiceNotStored,
    movedToTrash
};

// A status line as the state holds it: which text, and the values of its named places.
struct Message {
    MessageId id = MessageId::none;
    std::vector<std::pair<std::string, std::string>> values{};

    bool empty() const { return id == MessageId::none; }
    bool operator==(const Message&) const = default;
};

// The line's words; empty for none.
std::string message(const Message& line);

} // namespace kalderis::texts
