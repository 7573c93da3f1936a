/*
 * Turns the state and the identity into a flat list of elements with fixed frames. render() places
 * the brand, subtitle and footer, then appends what renderInstaller() or renderDevice() returns;
 * those place the step strip or the tab selector and the illustration, and hand over to
 * renderStep() or renderTab(). arrival() runs these last two into a list of its own and picks the
 * spoken texts out by role, so the roles set while placing decide what a screen reader is told. No
 * list is kept between calls, and the order of placing is the order of the list.
 */
#include "screens/screens.h"

#include "texts/texts.h"

namespace kalderis {

namespace {

constexpr Frame headingFrame{278, 151, 460, 40};
constexpr Frame tabHeadingFrame{278, 151, 460, 38};
constexpr double buttonHeight = 34;
constexpr Frame primaryButtonFrame{614, 460, 132, buttonHeight};
// Both primary frames end at x 746: 614 + 132 and 540 + 206. The wide one starts inside the second
// button's span of 475 to 595, so a screen that uses it has no room for a second button.
constexpr Frame widePrimaryButtonFrame{540, 460, 206, buttonHeight};
constexpr Frame secondButtonFrame{475, 460, 120, buttonHeight};
constexpr Frame cancelButtonFrame{337, 460, 120, buttonHeight};
// The size of the platform's control font, for buttons, radio buttons and segments.
constexpr double controlSize = 13;

using texts::TextId;

// The table is indexed by the enum's value, so the names must stay in the order of Connection.
std::string connectionName(Connection connection, texts::Language language) {
    return std::string(texts::text(texts::connectionNames[indexOf(connection)], language));
}

// Collects a screen's elements in the order they are placed.
class Screen {
  public:
    // Keeps a reference to the caller's vector, which must outlive this object.
    Screen(std::vector<Element>& elements, texts::Language language)
        : elements_(elements), language_(language) {}

    texts::Language language() const { return language_; }
    std::string text(TextId id) const { return std::string(texts::text(id, language_)); }
    std::string worded(TextId id, std::initializer_list<texts::Fill> values) const {
        return texts::worded(id, language_, values);
    }

    // The reference points into the vector and may dangle once another element is placed, so
    // callers finish with it before they place the next one.
    Element& place(Element element) { return elements_.emplace_back(std::move(element)); }

    // Leaves the kind and the role at Element's defaults. A caller that needs another role sets it
    // on the returned element, and arrival() then no longer counts the label as content.
    Element& add(std::string key, std::string text, Frame frame, double size = 14,
                 Rgba colour = ink, Weight weight = Weight::regular) {
        Element label;
        label.key = std::move(key);
        label.text = std::move(text);
        label.frame = frame;
        label.size = size;
        label.colour = colour;
        label.weight = weight;
        return place(std::move(label));
    }

    void heading(std::string text, double size, Frame frame = headingFrame) {
        // arrival() finds the heading by this role, not by the key.
        add("heading", std::move(text), frame, size, ink, Weight::semibold).role = Role::heading;
    }

    void button(std::string key, std::string title, Frame frame, Action action,
                bool primary = false) {
        Element button;
        button.kind = ElementKind::button;
        button.key = std::move(key);
        button.text = std::move(title);
        button.frame = frame;
        button.size = controlSize;
        button.action = std::move(action);
        button.primary = primary;
        button.role = Role::button;
        place(std::move(button));
    }

    // The three connection choices, one under the other from (x, y).
    void radios(double x, double y, Connection connection) {
        Element group;
        group.kind = ElementKind::radioGroup;
        group.key = "connection";
        // Three rows 39 apart, the last one 28 high: 39 * 2 + 28 = 106.
        group.frame = {x, y, 360, 39 * 2 + 28};
        group.size = controlSize;
        for (TextId name : texts::connectionNames)
            group.choices.push_back(text(name));
        // choices and choiceActions run in parallel: the action at an index belongs to the name at
        // the same index. This order must match connectionNames, or a row would select a different
        // connection from the one it shows.
        for (Connection choice : {Connection::usb, Connection::network, Connection::later})
            group.choiceActions.emplace_back(action::SelectConnection{choice});
        group.selected = static_cast<std::int64_t>(indexOf(connection));
        group.role = Role::radioGroup;
        // The name of the second step also names the group, in the installer and on the connection
        // tab alike.
        group.accessibleName = text(texts::stepNames[1]);
        place(std::move(group));
    }

    // The printer, the product and the caption on the left of every screen.
    void illustration(const Identity& identity) {
        Element picture;
        picture.kind = ElementKind::picture;
        picture.key = "picture";
        picture.frame = {42, 168, 185, 168};
        picture.colour = red;
        picture.role = Role::image;
        picture.accessibleName = text(TextId::printerPicture);
        place(std::move(picture));
        add("product", identity.product, {37, 358, 202, 35}, 21, ink, Weight::semibold);
        add("caption",
            text(identity.installerMode ? TextId::installerCaption : TextId::deviceCaption),
            {39, 395, 200, 24}, 12, secondaryLabel);
    }

    // A status or error line; one with text is read out as it appears.
    void status(const texts::Message& message, Frame frame, double size) {
        // An empty message still places its label, but without the notification role. With the id
        // none the text is empty too, so arrival() passes over the label; a line with text is
        // passed over because of its role.
        const bool shown = !message.empty();
        Element& line =
            add("message", texts::message(message, language_), frame, size, secondaryLabel);
        if (shown)
            line.role = Role::notification;
    }

  private:
    std::vector<Element>& elements_;
    texts::Language language_;
};

// Places only what belongs to the current step, without the strip and the illustration, because
// arrival() uses it as well and must not pick up their texts.
void renderStep(Screen& screen, const ScreenInput& input) {
    const AppState& state = input.state;
    const std::string product = input.identity.product;
    const std::string connection = connectionName(state.connection, screen.language());
    switch (state.page) {
    case Step::welcome:
        screen.heading(screen.text(TextId::welcomeHeading), 26);
        screen.add("body", screen.worded(TextId::welcomeBody, {{"product", product}}),
                   {280, 211, 450, 55}, 15);
        screen.add("note", screen.text(TextId::welcomeNote), {280, 281, 450, 65}, 14,
                   secondaryLabel);
        screen.button("next", screen.text(TextId::start), primaryButtonFrame, action::Next{}, true);
        break;
    case Step::connection:
        screen.heading(screen.text(TextId::connectionHeading), 25);
        screen.add("body", screen.text(TextId::connectionBody), {280, 205, 450, 55}, 14,
                   secondaryLabel);
        screen.radios(282, 277, state.connection);
        screen.button("previous", screen.text(TextId::previous), secondButtonFrame,
                      action::Previous{});
        screen.button("next", screen.text(TextId::next), primaryButtonFrame, action::Next{}, true);
        break;
    case Step::confirm:
        screen.heading(screen.text(TextId::confirmHeading), 25);
        screen.add("body",
                   screen.worded(TextId::confirmSummary, {{"product", product},
                                                          {"version", texts::version},
                                                          {"connection", connection}}),
                   {280, 213, 450, 104}, 15);
        screen.add("note", screen.text(TextId::confirmNote), {280, 334, 450, 60}, 14,
                   secondaryLabel);
        screen.button("previous", screen.text(TextId::previous), secondButtonFrame,
                      action::Previous{});
        screen.button("install", screen.text(TextId::install), primaryButtonFrame,
                      action::StartPackage{}, true);
        break;
    // The braces end the scope of progress before the next case; without them the jump to done
    // would skip its initialization and not compile.
    case Step::installing: {
        screen.heading(screen.text(TextId::installingHeading), 25);
        screen.add("body", screen.text(TextId::installingBody), {280, 213, 450, 45}, 15);
        Element progress;
        progress.kind = ElementKind::progress;
        progress.key = "progress";
        progress.frame = {281, 285, 425, 20};
        progress.role = Role::progressBar;
        progress.accessibleName = screen.text(TextId::installingHeading);
        screen.place(std::move(progress));
        // Either way one label with the key "message" fills this frame. The waiting text is a
        // plain label and so part of what arrival() reports as content, while a status line
        // carries the notification role and is left out there.
        if (state.message.empty())
            screen.add("message", screen.text(TextId::installingWait), {280, 331, 450, 68}, 14,
                       secondaryLabel);
        else
            screen.status(state.message, {280, 331, 450, 68}, 14);
        screen.button("openPackage", screen.text(TextId::openPackage), widePrimaryButtonFrame,
                      action::OpenPackage{}, true);
        break;
    }
    case Step::done:
        // alreadyInstalled changes the heading and the body only; the note, the status line and
        // the buttons are the same for both outcomes.
        screen.heading(screen.text(state.alreadyInstalled ? TextId::alreadyInstalledHeading
                                                          : TextId::doneHeading),
                       26);
        screen.add("body",
                   state.alreadyInstalled ? screen.text(TextId::alreadyInstalledBody)
                                          : screen.worded(TextId::doneBody, {{"product", product}}),
                   {280, 213, 450, 55}, 15);
        screen.add("note", screen.worded(TextId::doneNote, {{"connection", connection}}),
                   {280, 286, 450, 80}, 14, secondaryLabel);
        // Only a choice that could not be stored has a line here.
        if (!state.message.empty())
            screen.status(state.message, {280, 372, 450, 40}, 14);
        // Finish sends the same action as cancel on the earlier steps: both close the window.
        screen.button("finish", screen.text(TextId::finish), secondButtonFrame, action::Close{});
        screen.button("openInstalled", screen.text(TextId::openSettings), primaryButtonFrame,
                      action::OpenInstalled{}, true);
        break;
    }
    // The comparison relies on Step being declared in page order: the steps up to confirm offer
    // cancel, and installing and done do not. A step put in before confirm gets the button without
    // further code.
    if (state.page <= Step::confirm)
        screen.button("cancel", screen.text(TextId::cancel), cancelButtonFrame, action::Close{});
}

// Places only the current tab's own content, for renderDevice() and arrival(). The cases index
// tabNames by number, 0 for device, 1 for connection and 2 for software, so a change in the order
// of that table has to be made here too.
void renderTab(Screen& screen, const ScreenInput& input) {
    const AppState& state = input.state;
    const std::string product = input.identity.product;
    switch (state.tab) {
    case Tab::connection:
        screen.heading(screen.text(texts::tabNames[1]), 24, tabHeadingFrame);
        screen.add("body", screen.text(TextId::connectionSettingsBody), {280, 204, 450, 35}, 14,
                   secondaryLabel);
        screen.radios(282, 253, state.connection);
        // Placed even when there is no message, unlike on the done step. The device tab has no
        // such line, so a message in the state is not shown there.
        screen.status(state.message, {280, 390, 450, 30}, 12);
        screen.button("save", screen.text(TextId::saveSettings), primaryButtonFrame, action::Save{},
                      true);
        break;
    case Tab::device:
        screen.heading(screen.text(texts::tabNames[0]), 24, tabHeadingFrame);
        screen.add(
            "body",
            screen.worded(TextId::deviceInformation,
                          {{"product", product},
                           {"connection", connectionName(state.connection, screen.language())},
                           {"version", texts::version}}),
            {280, 215, 450, 145}, 15);
        screen.button("openSettings", screen.text(TextId::openPrintSettings),
                      widePrimaryButtonFrame, action::OpenSettings{}, true);
        break;
    case Tab::software:
        screen.heading(screen.text(texts::tabNames[2]), 24, tabHeadingFrame);
        // The only text that uses the input's location.
        screen.add("body",
                   screen.worded(TextId::softwareInformation, {{"product", product},
                                                               {"version", texts::version},
                                                               {"location", input.location}}),
                   {280, 214, 450, 155}, 15);
        screen.status(state.message, {280, 390, 450, 30}, 12);
        // Takes the primary button's place but is not marked primary, so this tab has no primary
        // button at all.
        screen.button("uninstall", screen.text(TextId::uninstallButton), primaryButtonFrame,
                      action::Uninstall{});
        break;
    }
}

} // namespace

std::vector<Element> render(const ScreenInput& input) {
    std::vector<Element> elements;
    const Identity& identity = input.identity;
    Screen screen(elements, identity.language);
    screen.add("brand", std::string(texts::brand), {30, 23, 220, 40}, 28, red, Weight::bold);
    screen.add(
        "subtitle",
        screen.worded(identity.installerMode ? TextId::installerSubtitle : TextId::deviceSubtitle,
                      {{"product", identity.product}}),
        {395, 31, 350, 28});
    screen.add("footer", screen.worded(TextId::footer, {{"version", texts::version}}),
               {30, 466, 140, 20}, 11, secondaryLabel);
    // The content is built in a list of its own and appended after the header and footer, which
    // therefore lie beneath it.
    std::vector<Element> content =
        identity.installerMode ? renderInstaller(input) : renderDevice(input);
    // Moves the elements over, so their strings and choices need not be copied; content holds only
    // emptied elements afterwards and is dropped.
    elements.insert(elements.end(), std::make_move_iterator(content.begin()),
                    std::make_move_iterator(content.end()));
    return elements;
}

// The same index picks the name and gives the number, so stepNames and tabNames must follow the
// order of Step and Tab. People count from one: index 2 is told as number 3.
std::string description(const ScreenInput& input) {
    const bool installer = input.identity.installerMode;
    const std::size_t index = installer ? indexOf(input.state.page) : indexOf(input.state.tab);
    const std::size_t count = installer ? texts::stepNames.size() : texts::tabNames.size();
    const std::string number = std::to_string(index + 1);
    const std::string total = std::to_string(count);
    const texts::Language language = input.identity.language;
    const std::string_view name =
        texts::text(installer ? texts::stepNames[index] : texts::tabNames[index], language);
    return texts::worded(installer ? TextId::stepDescription : TextId::tabDescription, language,
                         {{"number", number}, {"count", total}, {"name", name}});
}

// Places the step or tab once more in a scratch list and keeps only its texts. It calls
// renderStep() or renderTab() directly because the list from render() also holds the subtitle,
// footer and captions, which are plain text labels and would end up in the content.
Arrival arrival(const ScreenInput& input) {
    std::vector<Element> shown;
    Screen screen(shown, input.identity.language);
    const bool installer = input.identity.installerMode;
    if (installer)
        renderStep(screen, input);
    else
        renderTab(screen, input);
    Arrival told;
    told.place = description(input);
    told.placeAlone = installer
                          ? told.place
                          : screen.worded(TextId::tabPlace,
                                          {{"number", std::to_string(indexOf(input.state.tab) + 1)},
                                           {"count", std::to_string(texts::tabNames.size())}});
    for (const Element& element : shown) {
        // Each step and tab places exactly one heading; if there were more, the last would win.
        if (element.role == Role::heading)
            told.heading = element.text;
        // Only plain labels with text count. The welcome step gives two, its body and its note;
        // the heading and the buttons fail the test on the role.
        if (element.role != Role::text || element.kind != ElementKind::label ||
            element.text.empty())
            continue;
        // The line break goes before each text except the first, so two texts make "body\nnote"
        // with no break at either end.
        if (!told.content.empty())
            told.content += '\n';
        told.content += element.text;
    }
    return told;
}

std::vector<Element> renderInstaller(const ScreenInput& input) {
    std::vector<Element> elements;
    Screen screen(elements, input.identity.language);
    // The steps stand 148 apart and are 130 wide, which leaves gaps of 18: the first starts at 40,
    // the second at 188, the third at 336. The keys count from zero, "step.0" first.
    for (std::size_t i = 0; i < texts::stepNames.size(); ++i) {
        const bool current = i == indexOf(input.state.page);
        Element& step = screen.add("step." + std::to_string(i), screen.text(texts::stepNames[i]),
                                   {40 + 148 * static_cast<double>(i), 91, 130, 23}, 13,
                                   current ? red : secondaryLabel,
                                   current ? Weight::semibold : Weight::regular);
        // step is still valid here because nothing has been placed since add() returned it.
        step.role = Role::step;
        step.current = current;
    }
    screen.illustration(input.identity);
    renderStep(screen, input);
    return elements;
}

std::vector<Element> renderDevice(const ScreenInput& input) {
    std::vector<Element> elements;
    Screen screen(elements, input.identity.language);
    Element tabs;
    tabs.kind = ElementKind::segmentedControl;
    tabs.key = "tabs";
    tabs.frame = {31, 86, 460, 29};
    tabs.size = controlSize;
    for (TextId name : texts::tabNames)
        tabs.choices.push_back(screen.text(name));
    // As with the radio buttons, names and actions are matched by index. The order device,
    // connection, software must agree with tabNames, and with the index that selected takes from
    // the current tab.
    for (Tab tab : {Tab::device, Tab::connection, Tab::software})
        tabs.choiceActions.emplace_back(action::SelectTab{tab});
    tabs.selected = static_cast<std::int64_t>(indexOf(input.state.tab));
    tabs.role = Role::pageTabList;
    screen.place(std::move(tabs));
    screen.illustration(input.identity);
    renderTab(screen, input);
    return elements;
}

} // namespace kalderis
