'use strict';

// The account page: sign in, see this account's devices, log them out, change the password.
// Every call goes to the API with the session cookies; a 401 is answered once by a refresh.

const api = '/api/v1';
const $ = (id) => document.getElementById(id);

function say(text, isError) {
  const status = $('status');
  status.textContent = text;
  status.className = isError ? 'error' : '';
}

async function replyText(response) {
  try {
    const body = await response.json();
    return body.error || body.success || '';
  } catch (e) {
    return '';
  }
}

function call(method, path, body) {
  const init = {method, credentials: 'same-origin', headers: {}};
  if (method !== 'GET') {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body || {});
  }
  return fetch(api + path, init);
}

// The call; on 401 a refresh of the access token and the call once more. null when signed out.
async function authed(method, path, body) {
  let response = await call(method, path, body);
  if (response.status !== 401) return response;
  const refreshed = await call('POST', '/RefreshLogin');
  if (!refreshed.ok) return null;
  response = await call(method, path, body);
  return response.status === 401 ? null : response;
}

function show(signedIn) {
  $('signin').hidden = signedIn;
  for (const id of ['account', 'devices', 'password']) $(id).hidden = !signedIn;
}

function signedOut(message) {
  show(false);
  if (message) say(message, false);
  $('signin-user').focus();
}

function when(iso) {
  const date = new Date(iso);
  return isNaN(date) ? iso : date.toLocaleString();
}

function deviceItem(device) {
  const item = document.createElement('li');
  const name = document.createElement('div');
  name.className = 'device-name';
  name.textContent = device.name;
  if (device.current) {
    const mark = document.createElement('span');
    mark.className = 'current';
    mark.textContent = ' (this device)';
    name.append(mark);
  }
  const meta = document.createElement('div');
  meta.className = 'device-meta';
  meta.textContent = device.type + ' · signed in ' + when(device.CreatedAt);

  const rename = document.createElement('button');
  rename.type = 'button';
  rename.className = 'secondary';
  rename.textContent = 'Rename';
  rename.setAttribute('aria-label', 'Rename ' + device.name);
  rename.addEventListener('click', () => renameForm(item, device));

  const logout = document.createElement('button');
  logout.type = 'button';
  logout.textContent = 'Log out';
  logout.setAttribute('aria-label', 'Log out ' + device.name);
  logout.addEventListener('click', () => logOutDevice(device));

  item.append(name, meta, rename, logout);
  return item;
}

function renameForm(item, device) {
  const form = document.createElement('form');
  const id = 'rename-' + device.UUID;
  const label = document.createElement('label');
  label.htmlFor = id;
  label.textContent = 'New name for ' + device.name;
  const input = document.createElement('input');
  input.id = id;
  input.value = device.name;
  input.maxLength = 100;
  input.required = true;
  const save = document.createElement('button');
  save.type = 'submit';
  save.textContent = 'Save name';
  const cancel = document.createElement('button');
  cancel.type = 'button';
  cancel.className = 'secondary';
  cancel.textContent = 'Cancel';
  cancel.addEventListener('click', () => loadDevices());
  form.append(label, input, save, cancel);
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const response = await authed('PATCH', '/Account/Devices/' + device.UUID, {name: input.value});
    if (!response) return signedOut('Your session has ended. Please sign in again.');
    say(await replyText(response), !response.ok);
    if (response.ok) await loadDevices();
  });
  item.replaceChildren(form);
  input.focus();
  input.select();
}

async function logOutDevice(device) {
  const response = await authed('DELETE', '/Account/Devices/' + device.UUID);
  if (!response) return signedOut('Your session has ended. Please sign in again.');
  const text = await replyText(response);
  if (response.ok && device.current) return signedOut('Signed out.');
  say(text, !response.ok);
  await loadDevices();
}

async function loadDevices() {
  const response = await authed('GET', '/Account/Devices');
  if (!response) return signedOut('');
  if (!response.ok) return say(await replyText(response), true);
  const devices = await response.json();
  $('device-list').replaceChildren(...devices.map(deviceItem));
  $('logout-others').hidden = devices.length < 2;
}

async function loadAccount() {
  const response = await authed('GET', '/Account');
  if (!response) return signedOut('');
  if (!response.ok) return say(await replyText(response), true);
  const account = await response.json();
  $('account-username').textContent = account.username;
  $('account-email').textContent = account.email || '—';
  $('account-type').textContent = account.auth_type;
  $('account-created').textContent = when(account.CreatedAt);
  // Their passwords are kept elsewhere.
  $('password').hidden = account.auth_type !== 'Local';
  $('signin').hidden = true;
  $('account').hidden = false;
  $('devices').hidden = false;
  await loadDevices();
}

async function signIn(event) {
  event.preventDefault();
  const user = $('signin-user').value;
  const password = $('signin-password').value;
  if (!user || !password) return say('Enter your user name and password.', true);
  const response = await call('POST', '/Login', {user, password});
  if (!response.ok) return say('Sign-in failed: check the user name and password.', true);
  $('signin-password').value = '';
  say('Signed in.', false);
  await loadAccount();
  $('account-title').tabIndex = -1;
  $('account-title').focus();
}

async function changePassword(event) {
  event.preventDefault();
  const current = $('password-current').value;
  const replacement = $('password-new').value;
  if (replacement !== $('password-repeat').value) {
    return say('The new passwords differ.', true);
  }
  if (!current || !replacement || new TextEncoder().encode(replacement).length > 72) {
    return say('Enter the current password and a new one of 1 to 72 bytes.', true);
  }
  const response = await authed('POST', '/Account/Password', {current, new: replacement});
  if (!response) return signedOut('Your session has ended. Please sign in again.');
  say(await replyText(response), !response.ok);
  if (response.ok) {
    $('password-form').reset();
    await loadDevices();
  }
}

async function logOutOthers() {
  const response = await authed('POST', '/Account/LogoutOthers');
  if (!response) return signedOut('Your session has ended. Please sign in again.');
  say(await replyText(response), !response.ok);
  await loadDevices();
}

async function signOut() {
  const account = await authed('GET', '/Account');
  if (account && account.ok) {
    const {device} = await account.json();
    await authed('DELETE', '/Account/Devices/' + device);
  }
  signedOut('Signed out.');
}

document.addEventListener('DOMContentLoaded', () => {
  $('signin-form').addEventListener('submit', signIn);
  $('password-form').addEventListener('submit', changePassword);
  $('logout-others').addEventListener('click', logOutOthers);
  $('signout').addEventListener('click', signOut);
  loadAccount();
});
