import { Button } from "@/ui/Button";
import { pictures } from "@/ui/pictures";

export function MicInfoStep({ onNext }: { onBack?: () => void; onNext: () => void }) {
  return (
    <div data-screen="mic-info" className="flex flex-col gap-6">
      <div className="flex flex-col gap-2">
        <h1 className="text-2xl font-semibold text-foreground">Use your microphone anywhere</h1>
        <p className="text-sm text-muted-foreground">
          Kelm can listen through your computer microphone or your phone, so you can interact with it in any situation.
        </p>
        <p className="text-sm text-muted-foreground">
          Want to use your phone as a mic? Just scan the QR code during a conversation with Kelm.
        </p>
      </div>
      <div className="flex justify-center rounded-xl bg-muted p-4">
        <img src={pictures.mic} alt="Microphone usage illustration" className="max-h-[200px] w-auto" />
      </div>
      <Button className="w-full" onClick={onNext}>
        Next
      </Button>
    </div>
  );
}
