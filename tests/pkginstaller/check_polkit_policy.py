#!/usr/bin/python3
"""The package installer's polkit action: well-formed, for exactly the installed program, asking
for an administrator every time, in the product's own words.
   check_polkit_policy.py POLICY INSTALLER"""
import sys
import xml.dom.minidom

policy, installer = sys.argv[1], sys.argv[2]
document = xml.dom.minidom.parse(policy)
actions = document.getElementsByTagName("action")
assert len(actions) == 1, "one action"
action = actions[0]
assert action.getAttribute("id") == "com.kalderis.package-installer", action.getAttribute("id")
annotations = {a.getAttribute("key"): a.firstChild.data for a in action.getElementsByTagName("annotate")}
assert annotations.get("org.freedesktop.policykit.exec.path") == installer, annotations
for name in ("allow_any", "allow_inactive", "allow_active"):
    value = action.getElementsByTagName(name)[0].firstChild.data
    assert value == "auth_admin", f"{name}: {value}"
# Chinese for anyone, English where the locale asks for it; nothing else.
for name in ("description", "message"):
    texts = {m.getAttribute("xml:lang"): m.firstChild.data for m in action.getElementsByTagName(name)}
    assert sorted(texts) == ["", "en"], f"{name}: {sorted(texts)}"
    assert "KALDERIS 设备软件" in texts[""], texts
    assert "KALDERIS device software" in texts["en"], texts
message = action.getElementsByTagName("message")[0].firstChild.data
assert "KALDERIS 设备软件" in message and "管理员授权" in message, message
assert "administrator authorization" in action.getElementsByTagName("message")[1].firstChild.data.lower()
print("ok")
