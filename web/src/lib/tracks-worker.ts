// The worker side of tracks-reply.ts: one reader; a first reply's parts, then the answer, tagged
// with the request's id.
import { createTracksReader } from './tracks-reply';

const read = createTracksReader(fetch);
onmessage = async (e: MessageEvent<{ id: number; req: Parameters<typeof read>[0] }>) => {
  const { id } = e.data;
  const answer = await read(e.data.req, (part) => (postMessage as (m: object, t: Transferable[]) => void)({ id, part }, [part.buffer]));
  postMessage({ id, answer });
};
