// The Linux desktop's words for every text the page shows that named Windows or one of its
// facilities: the page's own labels and the commands' failure texts as they reach the page. The
// texts the assistant's tools send the model are not shown here and keep their wording.
export const LINUX_WORDS = {
  // Labels of the page.
  'Control Panel': 'System',
  'Windows Settings': 'Settings',
  Windows: 'System backgrounds',
  'Lock this PC now': 'Lock the screen now',
  'Off · Windows only allows switching it from apps on PCs with a battery': 'Off · it can be switched only on a computer with a battery',
  'Sound control panel': 'Sound settings',
  'PC screen only': 'Main screen only',
  'Second screen only': 'Other screen only',
  'Put this PC to sleep': 'Put the computer to sleep',
  'Restart this PC': 'Restart the computer',
  'Shut down this PC': 'Shut down the computer',
  'Sleep this PC?': 'Sleep the computer?',
  'Restart this PC?': 'Restart the computer?',
  'Shut down this PC?': 'Shut down the computer?',
  'This PC has no Wi-Fi adapter': 'No Wi-Fi adapter found',
  'Encrypted, stored only on this PC': 'Encrypted, stored only on this computer',
  'Encrypted on this PC, sent to Gemini with each conversation': 'Encrypted on this computer, sent to Gemini with each conversation',
  'This permanently deletes your to-dos, snippets, schedules, clipboard history, app history, memories and settings from this PC.':
    'This permanently deletes your to-dos, snippets, schedules, clipboard history, app history, memories and settings from this computer.',
  'your data stays on this PC': 'your data stays on this computer',
  // The key with the logo is the Super key here; shortcut labels name their keys with " + " between.
  Win: 'Super',
  // Energy saver is the Power saver profile here, and it stays on when the computer is plugged in.
  'On while on battery': 'On',
  'Power saver lowers processor speed and screen timeouts to use less energy.':
    'Energy saver turns on the Power saver profile: the processor runs slower to use less energy, on battery and plugged in alike.',
  // Failure texts of the commands and notices.
  'Windows denied radio access': 'the system did not allow switching the radio',
  'Windows denied Wi-Fi access. Allow location access for desktop apps in Windows privacy settings.':
    'the system did not allow that Wi-Fi change',
  'Windows did not accept the power change': 'the system did not accept the power change',
  'Windows did not accept the display mode': 'the display did not accept that mode',
  'Windows screen capture is unavailable': 'Screen capture is unavailable',
  // Protected content is a Windows matter; here the desktop's screenshot (the portal's or the X server's) failed.
  'Could not capture this display. Protected content may be unavailable': 'The screenshot failed',
  'Windows blocked typing into that window. It may be running as administrator.': 'Typing into that window was blocked.',
  'airplane mode is not available on this PC': 'airplane mode is not available on this computer',
  'this PC has no Wi-Fi adapter': 'no Wi-Fi adapter found',
  'energy saver can only be switched from here on a PC with a battery': 'energy saver can only be switched from here on a computer with a battery',
} as const;

export type WindowsText = keyof typeof LINUX_WORDS;

/** A page label in the Linux desktop's words. */
export function linuxLabel(text: WindowsText): string {
  return LINUX_WORDS[text];
}

/** A shortcut's label ("Ctrl + Win") with each key in the Linux desktop's words ("Ctrl + Super"). */
export function keysLabel(label: string): string {
  return label
    .split(' + ')
    .map((key) => pageText(key))
    .join(' + ');
}

/** A text from the program (a failure, a notice) as the page shows it: in the Linux desktop's words where it named Windows. */
export function pageText(text: string): string {
  return Object.hasOwn(LINUX_WORDS, text) ? LINUX_WORDS[text as WindowsText] : text;
}
