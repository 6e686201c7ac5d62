#!/usr/bin/python3
# The App Store road of a packaged program, walked as a person with a screen
# reader would: widgets are found by their accessible names, buttons pressed
# through the accessibility tree, text typed on the keyboard. It signs in with
# the two-factor code, downloads an app by its App ID and installs it on the
# phone. Exit status 0 when the program reported the app installed.
# Usage: package_road.py install EMAIL PASSWORD CODE APP_ID
#        package_road.py no-tool   (a build without the tool says so calmly)
#        package_road.py quiet     (work that moves nothing says nothing)
import subprocess
import sys
import time

import pyatspi

TIMEOUT_S = 60


def program():
    for candidate in pyatspi.Registry.getDesktop(0):
        if candidate is not None and candidate.name and 'tarvisk' in candidate.name.lower():
            return candidate
    return None


def nodes(root):
    stack = [root]
    while stack:
        node = stack.pop()
        if node is None:
            continue
        yield node
        try:
            stack.extend(node[i] for i in range(node.childCount))
        except Exception:
            pass


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def find(name, role=None, contains=False):
    root = program()
    if root is None:
        return None
    for node in nodes(root):
        try:
            text = node.name or ''
            if (name in text if contains else text == name) and showing(node) and \
                    (role is None or node.getRoleName() == role):
                return node
        except Exception:
            continue
    return None


def wait_for(what, name, role=None, contains=False):
    deadline = time.monotonic() + TIMEOUT_S
    while time.monotonic() < deadline:
        node = find(name, role, contains)
        if node is not None:
            return node
        time.sleep(0.2)
    sys.exit('road stopped: no %s "%s" appeared' % (what, name))


def press(name):
    node = wait_for('button', name, 'push button')
    deadline = time.monotonic() + TIMEOUT_S
    while not node.getState().contains(pyatspi.STATE_ENABLED):
        if time.monotonic() > deadline:
            sys.exit('road stopped: "%s" stayed disabled' % name)
        time.sleep(0.2)
    node.queryAction().doAction(0)


def keys(*args):
    subprocess.run(['xdotool', *args], check=True)


def type_into(name, role, text):
    field = wait_for('field', name, role)
    field.queryComponent().grabFocus()
    time.sleep(0.2)
    keys('key', 'ctrl+a')  # in place of whatever the field was filled with
    keys('type', '--delay', '30', text)


NO_TOOL_TEXT = 'Загрузка из App Store недоступна: в этой сборке нет ipatool.'


def no_tool():
    wait_for('window', 'Apple ID', 'push button')
    press('Apple ID')
    wait_for('explanation', NO_TOOL_TEXT)
    if find('Продолжить  →', 'push button').getState().contains(pyatspi.STATE_ENABLED):
        sys.exit('road stopped: signing in is offered without the tool')
    press('Медиатека')
    wait_for('explanation', NO_TOOL_TEXT)
    print('road: ' + NO_TOOL_TEXT)


def install(email, password, code, app_id):
    wait_for('window', 'Apple ID', 'push button')
    # The keyboard goes to our window; nothing else on this display has it.
    keys('search', '--sync', '--onlyvisible', '--name', 'Tarvisk', 'windowfocus', '--sync')
    press('Apple ID')
    type_into('Email Apple ID', 'text', email)
    type_into('Пароль Apple ID', 'password text', password)
    press('Продолжить  →')
    # The code dialog starts with the keyboard in its first box.
    wait_for('code box', 'Цифра 1 из 6', 'text')
    time.sleep(0.3)
    keys('type', '--delay', '30', code)
    keys('key', 'Return')
    wait_for('account card', 'Выйти', 'push button')
    press('Медиатека')
    press('Нет в списке? По App ID')
    wait_for('App ID question', 'Установить отсутствующее приложение', contains=True)
    time.sleep(0.3)
    keys('type', '--delay', '30', app_id)
    keys('key', 'Return')
    done = wait_for('result', 'успешно скачано и установлено на iPhone', contains=True)
    print('road: ' + done.name)
    keys('key', 'Return')


def heard_while(action, seconds=3.0):
    """What a screen reader would be told while `action` runs and for
    `seconds` after: focus moves and items selected, as the bridge sends them."""
    from gi.repository import GLib
    heard = []

    def note(event):
        if event.type.startswith('object:state-changed') and event.detail1 != 1:
            return  # a state left, not one entered
        try:
            heard.append('%s on %s "%s"' % (event.type, event.source.getRoleName(), event.source.name))
        except Exception:
            heard.append(event.type)
    kinds = ('object:state-changed:focused', 'focus:', 'object:state-changed:selected')
    pyatspi.Registry.registerEventListener(note, *kinds)
    GLib.idle_add(lambda: action() and False)
    GLib.timeout_add(int(seconds * 1000), lambda: pyatspi.Registry.stop() and False)
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(note, *kinds)
    return heard


def quiet():
    wait_for('installed app', 'Google Maps')
    keys('search', '--sync', '--onlyvisible', '--name', 'Tarvisk', 'windowfocus', '--sync')
    refresh = wait_for('button', 'Обновить список', 'push button')
    refresh.queryComponent().grabFocus()
    time.sleep(0.3)
    heard = heard_while(lambda: refresh.queryAction().doAction(0))
    if heard:
        sys.exit('road stopped: a refresh the keyboard waited through was announced: ' + '; '.join(heard))
    press('Медиатека')
    wait_for('cloud record', 'Notion')
    press('Выбрать все')
    search = wait_for('field', 'Поиск в медиатеке', 'text')
    search.queryComponent().grabFocus()
    time.sleep(0.3)
    heard = heard_while(lambda: keys('type', '--delay', '100', 'metro'))
    if heard:
        sys.exit('road stopped: typing in the search was announced elsewhere: ' + '; '.join(heard))
    wait_for('count of the one record found', 'Показано: 1 из 14')
    print('road: nothing announced while the lists refreshed and the search filtered')


if __name__ == '__main__':
    if sys.argv[1] == 'no-tool':
        no_tool()
    elif sys.argv[1] == 'quiet':
        quiet()
    else:
        install(*sys.argv[2:6])
