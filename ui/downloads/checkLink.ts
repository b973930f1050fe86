// "Check this link": one metadata probe that tells, in a sentence, whether a link can be read.
// The download doctor asks the same question.

import { errorMessage } from "../core/commands";
import { useSettingsStore } from "../core/settings";
import { classifyFailureText } from "../engine/classifier";
import { redactSecrets } from "../engine/commandBuilder";

export interface LinkCheckResult {
  ok: boolean;
  message: string;
}

const oneLine = (text: string) => text.replace(/\s+/g, " ").trim();

/** Never fails: a failed probe becomes its classified reason, or the start of its text. */
export async function checkLinkMessage(
  link: string,
  probe: (url: string) => Promise<{ title: string }>,
): Promise<LinkCheckResult> {
  try {
    const { title } = await probe(link);
    return { ok: true, message: oneLine(`This link can be read: ${title || "media found"}.`) };
  } catch (error) {
    const text = redactSecrets(
      errorMessage(error),
      useSettingsStore.getState().settings.cookiesFilePath,
    );
    return { ok: false, message: oneLine(classifyFailureText(text) ?? text.slice(0, 280)) };
  }
}
